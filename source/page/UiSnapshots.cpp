/*
 * Builds the data the page draws from: the library and knob tables once per page load, then the
 * state, the sounding keys and a scope trace, as juce::var values ready for JSON. getStateForUI
 * gathers the processor's fields into a UiStateInputs, and makeStateForUI turns that copy into the
 * payload. The editor compares the state and the keys as text with what it last sent, so equal
 * input has to give equal text, including the order of the properties.
 */
#include "page/UiSnapshots.h"

#include "plugin/PluginProcessor.h"
#include "userdata/UserMemories.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
namespace
{
juce::var knobEntry(const juce::String& id, float min, float max, bool logScale, float def)
{
    // The returned var takes a counted reference to the object, so the plain new needs no delete.
    // The other objects built in these functions are owned the same way.
    auto* entry = new juce::DynamicObject();
    entry->setProperty("id", id);
    entry->setProperty("min", (double) min);
    entry->setProperty("max", (double) max);
    entry->setProperty("log", logScale);
    entry->setProperty("def", (double) def);
    return entry;
}

int ringIndex(int k)
{
    // The mask wraps correctly only while kScopeRingSize is a power of two. It also takes −1 to
    // the last sample, where a remainder would stay negative.
    return k & (kScopeRingSize - 1);
}
} // namespace

juce::var makeInitForUI(const Library& library)
{
    juce::Array<juce::var> banks, presets, knobs;

    for (const auto& bank : library.banks)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", bank.name);
        entry->setProperty("color", bank.color);
        banks.add(entry);
    }

    for (const auto& preset : library.presets)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", preset.name);
        entry->setProperty("ref", preset.ref);
        entry->setProperty("bank", preset.bank);
        presets.add(entry);
    }

    for (const auto& knob : knobDefs())
        knobs.add(knobEntry(knob.id, knob.min, knob.max, knob.logScale, knob.defaultValue));
    // The extras follow the knobs in the same array with the same five fields, and are marked as
    // linear.
    for (const auto& extra : extraDefs())
        knobs.add(knobEntry(extra.id, extra.min, extra.max, false, extra.defaultValue));

    auto* init = new juce::DynamicObject();
    init->setProperty("banks", banks);
    init->setProperty("presets", presets);
    init->setProperty("knobs", knobs);
    return init;
}

juce::var makeStateForUI(const UiStateInputs& in, const Library& library, const std::vector<juce::String>& learnIds)
{
    const auto& knobDefsList = knobDefs();
    const auto& extras = extraDefs();
    const int numKnobs = juce::jmin(kNumKnobs, (int) knobDefsList.size());
    // The shorter of the two lengths bounds the loop, so neither the values nor the definitions
    // are read past their end.
    const int numExtras = juce::jmin((int) in.extraValues.size(), (int) extras.size());
    const bool mono = in.monoValue > 0.5f;

    auto* cur = new juce::DynamicObject();
    cur->setProperty("num", in.curNum);
    cur->setProperty("name", in.curName);
    cur->setProperty("ref", in.curRef);
    cur->setProperty("bank", in.curBank);

    // Both objects are keyed by knob id: values holds what each knob reads now, base what the
    // loaded sound gives for it. The extras go into values alone.
    auto* values = new juce::DynamicObject();
    auto* base = new juce::DynamicObject();
    for (int j = 0; j < numKnobs; ++j)
    {
        const auto& knob = knobDefsList[(size_t) j];
        values->setProperty(knob.id, (double) in.knobValues[(size_t) j]);
        // Volume is not part of a sound: it stays where the player put it, and its stored value
        // is its default (0.72).
        base->setProperty(knob.id, (double) knobValueFromPatch(knob, in.baseVar));
    }
    for (int j = 0; j < numExtras; ++j)
        values->setProperty(extras[(size_t) j].id, (double) in.extraValues[(size_t) j]);

    // An index outside the library, negative ones included, sends an empty name for sound B, while
    // bIdx goes out unchanged.
    const bool hasB = in.presetBIdx >= 0 && in.presetBIdx < (int) library.presets.size();
    const int numTargets = (int) learnIds.size();
    const auto learnId =
        juce::isPositiveAndBelow(in.learnTarget, numTargets) ? learnIds[(size_t) in.learnTarget] : juce::String();

    juce::Array<juce::var> midiMap;
    for (int cc = 0; cc < (int) in.ccMap.size(); ++cc)
    {
        // Targets count from 1 here, but from 0 in learnTarget: a 3 in ccMap means learnIds[2],
        // and a 0 means that the controller moves nothing.
        const int m = in.ccMap[(size_t) cc];
        if (m < 1 || m > numTargets)
            continue;
        auto* entry = new juce::DynamicObject();
        entry->setProperty("cc", cc);
        entry->setProperty("id", learnIds[(size_t) m - 1]);
        midiMap.add(entry);
    }

    juce::Array<juce::var> slots;
    for (const auto& slot : in.slots)
    {
        if (slot.getDynamicObject() == nullptr)
        {
            // An empty memory is sent as a null instead of being left out, so that an entry's
            // position still tells which memory it is.
            slots.add(juce::var());
            continue;
        }
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", slot.getProperty("name", {}));
        entry->setProperty("bank", slot.getProperty("bank", {}));
        slots.add(entry);
    }

    auto* state = new juce::DynamicObject();
    state->setProperty("presetIdx", in.presetIdx);
    state->setProperty("memIdx", in.memIdx);
    state->setProperty("cur", cur);
    state->setProperty("values", values);
    state->setProperty("base", base);
    state->setProperty("bIdx", in.presetBIdx);
    state->setProperty("bName", hasB ? library.presets[(size_t) in.presetBIdx].name : juce::String());
    state->setProperty("learn", learnId);
    state->setProperty("splitLearn", in.splitLearnArmed);
    state->setProperty("midiMap", midiMap);
    state->setProperty("edited", isEdited(in.baseVar, in.knobValues.data(), mono));
    state->setProperty("mono", mono);
    state->setProperty("hold", in.sustainShown);
    state->setProperty("mod", (double) in.modShown);
    state->setProperty("expression", in.expression.toVar());
    state->setProperty("tuning", in.tuning.toVar());
    state->setProperty("scales", juce::Array<juce::var>{in.scaleTitles[0], in.scaleTitles[1]});
    state->setProperty("slots", slots);
    state->setProperty("memUnsaved", in.memUnsaved);
    state->setProperty("keptAside", in.filesKeptAside);
    return state;
}

juce::var makeScopeTrace(const float* ring, int writePos)
{
    // Look for a rising zero crossing from a quarter of the ring on, late enough that the whole
    // window is written before the audio thread comes round again.
    constexpr int kSearchFrom = 1497, kCandidates = 1199, kStep = 4;
    writePos = ringIndex(writePos);
    // This start stands when no crossing is found, as in silence: writePos + 1496. Crossings are
    // looked for from writePos + 1497 to writePos + 2695.
    int start = writePos + kSearchFrom - 1;
    for (int k = 0; k < kCandidates; ++k)
    {
        const int i = writePos + kSearchFrom + k;
        // Starting each trace where the signal rises through zero keeps a steady tone still on the
        // display instead of letting it drift. The sample before must be below zero, so a run of
        // zeros is no crossing.
        if (ring[ringIndex(i - 1)] < 0.0f && ring[ringIndex(i)] >= 0.0f)
        {
            start = i;
            break;
        }
    }

    juce::Array<juce::var> points;
    points.ensureStorageAllocated(kScopePoints);
    // The latest start is writePos + 2695 and the points are 4 samples apart, so 2695 + 4 ×
    // (kScopePoints − 1) has to stay below kScopeRingSize. Beyond that the trace would run across
    // the write position and join new samples to old ones.
    for (int j = 0; j < kScopePoints; ++j)
    {
        // Rounded in single precision, divided in double so the text carries at most three decimals.
        const float milli = std::round(ring[ringIndex(start + kStep * j)] * 1000.0f);
        // A sample of 0.12345 becomes 123 thousandths and goes out as 0.123.
        points.add((double) milli / 1000.0);
    }
    return points;
}

juce::var makeKeysList(const bool* keysDown)
{
    juce::Array<juce::var> keys;
    // keysDown must hold 128 entries, one per MIDI note. The list comes out in ascending order, so
    // the same held keys give the same text whatever order they were pressed in.
    for (int n = 0; n < 128; ++n)
        if (keysDown[n])
            keys.add(n);
    return keys;
}
} // namespace tarvex

//==================================================================================================
// The processor's two payloads for the page

juce::var TarvexProcessor::getInitForUI() const
{
    // The library and the knob tables do not change after construction: no lock.
    return tarvex::makeInitForUI(library);
}

juce::var TarvexProcessor::getStateForUI()
{
    // Held until the payload is built, so that the name, number, stored sound and memories belong
    // together as far as their writers take the same lock. The mailbox and block values are loaded
    // one by one and may move on meanwhile.
    const juce::ScopedLock lock(stateLock);

    tarvex::UiStateInputs in;
    in.presetIdx = presetIdx;
    in.memIdx = memIdx;
    in.curNum = curNum;
    in.curName = curName;
    in.curRef = curRef;
    in.curBank = curBank;
    in.baseVar = baseVar;
    for (size_t j = 0; j < in.knobValues.size() && j < knobParams.size(); ++j)
        in.knobValues[j] = plainValueOf(*knobParams[j]);
    const auto& extras = tarvex::extraDefs();
    for (size_t j = 0; j < in.extraValues.size() && j < extras.size(); ++j)
        in.extraValues[j] = rawParam(extras[j].id);
    in.monoValue = plainValueOf(*monoParam);
    in.presetBIdx = presetBIdx;
    in.learnTarget = block.mailbox.learnTarget.load();
    for (size_t cc = 0; cc < in.ccMap.size(); ++cc)
        in.ccMap[cc] = block.mailbox.ccMap[cc].load();
    in.splitLearnArmed = block.mailbox.splitLearnArmed.load();
    in.sustainShown = block.sustainShown.load();
    in.modShown = block.modShown.load();
    // std::copy does not check its destination: in.slots needs room for at least as many memories
    // as slots holds.
    std::copy(slots.begin(), slots.end(), in.slots.begin());
    in.memUnsaved = hasUnsavedMemory();
    in.filesKeptAside = filesKeptAside.load();
    in.expression = expressionSettings();
    in.tuning = tuningSettings();
    in.scaleTitles = scaleTitles;

    return tarvex::makeStateForUI(in, library, learnIds);
}

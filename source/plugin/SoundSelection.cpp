// Choosing what the instrument sounds like: factory presets as sound A and sound B, combo
// presets that set up a layered or split pair, the base values of sound A, the live (layer)
// settings, the mono switch and the front panel's performance controls. Message thread only.
#include "plugin/PluginProcessor.h"

#include "sound/PatchCompiler.h"

#include <cmath>

namespace
{
// The live settings in the order memories and the saved state list them.
constexpr const char* kLiveIds[] = {"layerMode", "splitNote", "bVol", "bOct", "atAmt", "pcOn"};
} // namespace

void TarvexProcessor::loadPreset(int i)
{
    ParameterMask changed = 0;
    {
        const juce::ScopedLock lock(stateLock);
        changed = loadPresetLocked(i);
    }
    notifyHost(changed);
}

TarvexProcessor::ParameterMask TarvexProcessor::loadPresetLocked(int i)
{
    const int count = (int) library.presets.size();
    if (count == 0)
        return 0;

    // Wraps both ways, so "previous" from the first preset lands on the last.
    i = (count + i % count) % count;
    const auto& preset = library.presets[(size_t) i];

    presetIdx = i;
    memIdx = -1;
    curNum = tarvex::pnum(i);
    curName = preset.name;
    curRef = preset.ref;
    curBank = preset.bank;

    const juce::var merged = tarvex::mergePreset(library.def, preset.data);
    ParameterMask changed = applyBaseLocked(merged);

    const juce::var combo = merged["combo"];
    if (combo.isObject())
    {
        const auto* object = combo.getDynamicObject();
        const auto has = [object](const char* key) { return object->hasProperty(key); };

        // An unknown sound B name leaves sound B as it was; the rest of the combo still applies.
        const int b = library.indexOf(combo["b"].toString());
        if (b >= 0)
            setPresetBInternal(b);

        changed |= setQuietly("layerMode", combo["mode"].toString() == "split" ? 2.0f : 1.0f);
        if (has("split"))
            changed |= setQuietly("splitNote", (float) (double) combo["split"]);
        changed |= setQuietly("bVol", has("bvol") ? (float) (double) combo["bvol"] : 0.8f);
        changed |= setQuietly("bOct", has("boct") ? (float) (double) combo["boct"] : 0.0f);
        comboActive = true;
    }
    else if (comboActive)
    {
        // Leaving a combo ends its pair; a pair the player set up by hand survives preset changes.
        changed |= setQuietly("layerMode", 0.0f);
        comboActive = false;
    }
    return changed;
}

void TarvexProcessor::loadPresetB(int i)
{
    ParameterMask changed = 0;
    {
        const juce::ScopedLock lock(stateLock);
        setPresetBInternal(i);
        // Choosing a sound B is asking to hear it.
        if (juce::roundToInt(rawParam("layerMode")) == 0)
            changed = setQuietly("layerMode", 1.0f);
        comboActive = false;
    }
    notifyHost(changed);
}

void TarvexProcessor::setPresetBInternal(int i)
{
    const int count = (int) library.presets.size();
    if (count == 0)
        return;

    i = juce::jlimit(0, count - 1, i);
    presetBIdx = i;
    varB = tarvex::mergePreset(library.def, library.presets[(size_t) i].data);

    const auto patch = tarvex::makePatch(varB);

    std::array<float, tarvex::kNumKnobs> values{};
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < values.size() && j < knobs.size(); ++j)
        values[j] = juce::String(knobs[j].path).isNotEmpty() ? tarvex::knobValueFromPatch(knobs[j], varB)
                                                             : knobs[j].defaultValue;

    tarvex::Knobs kb;
    tarvex::fillKnobs(kb, values.data());
    kb.arpOn = 0.0f; // sound B is never arpeggiated
    kb.mono = (bool) varB["mono"];

    // The room first (it takes a while), then the patch and its knobs together: the audio thread
    // picks both up under the same flag, so sound B never plays a block with one and not the other.
    block.engineB.setSpace(patch->space);
    const juce::SpinLock::ScopedLockType lock(block.knobsBLock);
    block.engineB.patches.publish(patch);
    block.knobsB = kb;
}

void TarvexProcessor::applyBase(const juce::var& merged)
{
    ParameterMask changed = 0;
    {
        const juce::ScopedLock lock(stateLock);
        changed = applyBaseLocked(merged);
    }
    notifyHost(changed);
}

TarvexProcessor::ParameterMask TarvexProcessor::applyBaseLocked(const juce::var& merged)
{
    baseVar = merged;
    installPatch(merged);

    // The Volume knob has no preset key: it keeps its level across sounds.
    ParameterMask changed = 0;
    for (const auto& knob : tarvex::knobDefs())
        if (juce::String(knob.path).isNotEmpty())
            changed |= setQuietly(knob.id, tarvex::knobValueFromPatch(knob, merged));
    changed |= setQuietly("mono", (bool) merged["mono"] ? 1.0f : 0.0f);
    return changed;
}

void TarvexProcessor::installPatch(const juce::var& merged)
{
    block.engineA.setPatch(tarvex::makePatch(merged));
}

void TarvexProcessor::releaseUnusedPatches()
{
    block.engineA.patches.releaseUnused();
    block.engineB.patches.releaseUnused();
}

void TarvexProcessor::applyLive(const juce::var& live)
{
    ParameterMask changed = 0;
    {
        const juce::ScopedLock lock(stateLock);
        changed = applyLiveLocked(live);
    }
    notifyHost(changed);
}

TarvexProcessor::ParameterMask TarvexProcessor::applyLiveLocked(const juce::var& live)
{
    if (! live.isObject())
        return 0;

    const int b = library.indexOf(live["b"].toString());
    if (b >= 0)
        setPresetBInternal(b);

    ParameterMask changed = 0;
    const auto* object = live.getDynamicObject();
    for (const auto* id : kLiveIds)
        if (object->hasProperty(id))
            changed |= setQuietly(id, (float) (double) live[id]);

    comboActive = false;
    return changed;
}

juce::var TarvexProcessor::liveVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("b", presetBIdx >= 0 && presetBIdx < (int) library.presets.size()
                                 ? library.presets[(size_t) presetBIdx].name
                                 : juce::String());
    for (const auto* id : kLiveIds)
        object->setProperty(id, (double) rawParam(id));
    return juce::var(object);
}

void TarvexProcessor::toggleMono()
{
    auto* mono = apvts.getParameter("mono");
    if (mono == nullptr)
        return;

    const float old = plainValueOf(*monoParam);
    const float value = old > 0.5f ? 0.0f : 1.0f;
    mono->beginChangeGesture();
    mono->setValue(value);
    mono->sendValueChangedMessageToListeners(value);
    mono->endChangeGesture();

    // Mono without any glide sounds broken on legato lines; give it a short one.
    if (old <= 0.5f && rawParam("glide") <= 0.0f)
        setHostParam("glide", 0.06f);

    uiPanic();
}

void TarvexProcessor::queueUiMessage(const juce::MidiMessage& m)
{
    block.uiCollector.addMessageToQueue(m);
}

void TarvexProcessor::uiPanic()
{
    queueUiMessage(juce::MidiMessage::controllerEvent(1, 123, 0));
    for (auto& key : block.keysDown)
        key = false;
}

void TarvexProcessor::uiSustain(bool on)
{
    queueUiMessage(juce::MidiMessage::controllerEvent(1, 64, on ? 127 : 0));
    block.sustainShown = on;
}

void TarvexProcessor::uiBend(float v)
{
    // The wheel's top is 16383: (1 + 1) × 8192 would overflow the 14-bit value.
    queueUiMessage(juce::MidiMessage::pitchWheel(1, (int) juce::jlimit(0L, 16383L, std::lround((v + 1.0f) * 8192.0f))));
}

void TarvexProcessor::uiMod(float v)
{
    queueUiMessage(juce::MidiMessage::controllerEvent(1, 1, (int) juce::jlimit(0L, 127L, std::lround(127.0f * v))));
    block.modShown = v;
}

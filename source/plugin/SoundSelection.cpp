// Choosing what the instrument sounds like: factory presets as sound A and sound B, combo
// presets that set up a layered or split pair, the base values of sound A, the live (layer)
// settings, the mono switch, the front panel's performance controls and the expression settings.
// Message thread only, but for the expression settings, which any thread may change.
#include "plugin/PluginProcessor.h"

#include "sound/MidiNumbers.h"
#include "sound/PatchCompiler.h"

#include <cmath>

namespace
{
// The live settings in the order memories and the saved state list them.
constexpr const char* kLiveIds[] = {"layerMode", "splitNote", "bVol", "bOct", "atAmt", "pcOn"};
} // namespace

void TarvexProcessor::changeSound(const std::function<ParameterMask()>& change)
{
    ParameterMask changed = 0;
    std::uint64_t generation = 0;
    {
        const juce::ScopedLock lock(stateLock);
        changed = change();
        generation = publishSelectionLocked();
    }
    notifyHost(changed);
    hostShowsSelection(generation);
}

void TarvexProcessor::loadPreset(int i)
{
    changeSound([&] { return loadPresetLocked(i); });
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
    ParameterMask changed = applyBaseLocked(merged, factory->sound(i).patch);

    if (const tarvex::FactorySound& sound = factory->sound(i); sound.isCombo)
    {
        const tarvex::ComboSetup& combo = sound.combo;
        // An unknown sound B name leaves sound B as it was; the rest of the combo still applies.
        if (combo.soundB >= 0)
            setSoundBLocked(combo.soundB);

        changed |= setQuietly("layerMode", combo.layerMode);
        if (combo.hasSplit)
            changed |= setQuietly("splitNote", combo.splitNote);
        changed |= setQuietly("bVol", combo.bVolume);
        changed |= setQuietly("bOct", combo.bOctave);
        comboActive = true;
    }
    else if (comboActive)
    {
        // Leaving a combo ends its pair; a pair the player set up by hand survives preset changes.
        changed |= setQuietly("layerMode", tarvex::kLayerOff);
        comboActive = false;
    }
    return changed;
}

void TarvexProcessor::loadPresetB(int i)
{
    changeSound(
        [&]
        {
            setSoundBLocked(i);
            comboActive = false;
            // Choosing a sound B is asking to hear it.
            return juce::roundToInt(rawParam("layerMode")) == tarvex::kLayerOff
                       ? setQuietly("layerMode", tarvex::kLayerBoth)
                       : ParameterMask{0};
        });
}

void TarvexProcessor::setPresetBInternal(int i)
{
    changeSound(
        [&]
        {
            setSoundBLocked(i);
            return ParameterMask{0};
        });
}

void TarvexProcessor::setSoundBLocked(int i)
{
    const int count = (int) library.presets.size();
    if (count == 0)
        return;

    i = juce::jlimit(0, count - 1, i);
    presetBIdx = i;
    varB = tarvex::mergePreset(library.def, library.presets[(size_t) i].data);

    const tarvex::FactorySound& sound = factory->sound(i);
    tarvex::fillKnobs(knobsB, sound.knobValues.data());
    knobsB.arpOn = 0.0f; // sound B is never arpeggiated
    knobsB.mono = sound.mono;

    // The room first (it takes a while); the patch goes to the audio thread with the change.
    block.engineB.setSpace(sound.patch->space);
    pendingPatchB = sound.patch;
}

void TarvexProcessor::applyBase(const juce::var& merged)
{
    changeSound([&] { return applyBaseLocked(merged); });
}

TarvexProcessor::ParameterMask TarvexProcessor::applyBaseLocked(const juce::var& merged, tarvex::PatchPtr compiled)
{
    baseVar = merged;
    installPatchLocked(compiled != nullptr ? std::move(compiled) : tarvex::makePatch(merged));

    // The Volume knob has no preset key: it keeps its level across sounds.
    ParameterMask changed = 0;
    for (const auto& knob : tarvex::knobDefs())
        if (juce::String(knob.path).isNotEmpty())
            changed |= setQuietly(knob.id, tarvex::knobValueFromPatch(knob, merged));
    changed |= setQuietly("mono", (bool) merged["mono"] ? 1.0f : 0.0f);
    return changed;
}

void TarvexProcessor::installPatch(const juce::var& merged, tarvex::PatchRole role)
{
    changeSound(
        [&]
        {
            installPatchLocked(tarvex::makePatch(merged), role);
            return ParameterMask{0};
        });
}

void TarvexProcessor::installPatchLocked(tarvex::PatchPtr patch, tarvex::PatchRole role)
{
    // The room first (it takes a while); the patch goes to the audio thread with the change.
    block.engineA.setSpace(patch->space);
    pendingPatchA = std::move(patch);
    pendingRoleA = role;
}

std::uint64_t TarvexProcessor::publishSelectionLocked()
{
    Selection selection;
    for (size_t j = 0; j < selection.knobsA.size() && j < knobParams.size(); ++j)
        selection.knobsA[j] = plainValueOf(*knobParams[j]);
    selection.monoA = plainValueOf(*monoParam) > 0.5f;
    // As the block settings read them.
    selection.layerMode = juce::roundToInt(rawParam("layerMode"));
    selection.splitNote = juce::roundToInt(rawParam("splitNote"));
    selection.bVolume = rawParam("bVol");
    selection.bShiftSemitones = juce::roundToInt(rawParam("bOct")) * 12;
    selection.comboActive = comboActive;
    selection.knobsB = knobsB;
    selection.generation = block.selections.nextGeneration.fetch_add(1);
    latestGeneration = selection.generation;

    const juce::SpinLock::ScopedLockType lock(block.selections.lock);
    block.selections.published = selection;
    if (pendingPatchA != nullptr)
        block.engineA.patches.publish(std::move(pendingPatchA), pendingRoleA);
    if (pendingPatchB != nullptr)
        block.engineB.patches.publish(std::move(pendingPatchB));
    pendingPatchA = nullptr;
    pendingPatchB = nullptr;
    return selection.generation;
}

void TarvexProcessor::hostShowsSelection(std::uint64_t generation)
{
    // Changes made on two threads may be told to the host in either order: the latest counts.
    auto& shows = block.selections.hostShows;
    std::uint64_t seen = shows.load();
    while (seen < generation && ! shows.compare_exchange_weak(seen, generation))
    {
    }
}

void TarvexProcessor::followPlayedProgram(std::int64_t played)
{
    const std::uint64_t generation = ControlMailbox::generationOf(played);
    const int preset = ControlMailbox::presetOf(played);
    if (preset < 0 || preset >= (int) library.presets.size())
        return;

    ParameterMask changed = 0;
    {
        const juce::ScopedLock lock(stateLock);
        // A sound chosen here after the program change is the later change and stays.
        if (generation < latestGeneration)
            return;
        changed = loadPresetLocked(preset);
        // The audio thread plays the factory's patches already; only the rooms follow from here.
        pendingPatchA = nullptr;
        pendingPatchB = nullptr;
        latestGeneration = generation;
    }
    notifyHost(changed);
    hostShowsSelection(generation);
}

void TarvexProcessor::releaseUnusedPatches()
{
    block.engineA.patches.releaseUnused();
    block.engineB.patches.releaseUnused();
}

void TarvexProcessor::applyLive(const juce::var& live)
{
    changeSound([&] { return applyLiveLocked(live); });
}

TarvexProcessor::ParameterMask TarvexProcessor::applyLiveLocked(const juce::var& live)
{
    if (! live.isObject())
        return 0;

    const int b = library.indexOf(live["b"].toString());
    if (b >= 0)
        setSoundBLocked(b);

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
    queueUiMessage(juce::MidiMessage::controllerEvent(1, tarvex::midi::kAllNotesOff, 0));
    for (auto& key : block.keysDown)
        key = false;
}

void TarvexProcessor::uiSustain(bool on)
{
    queueUiMessage(
        juce::MidiMessage::controllerEvent(1, tarvex::midi::kSustainPedal, on ? tarvex::midi::kMaxValue : 0));
    block.sustainShown = on;
}

void TarvexProcessor::uiBend(float v)
{
    // The wheel's top is 16383: (1 + 1) × 8192 would overflow the 14-bit value.
    queueUiMessage(juce::MidiMessage::pitchWheel(1, (int) juce::jlimit(0L, 16383L, std::lround((v + 1.0f) * 8192.0f))));
}

void TarvexProcessor::uiMod(float v)
{
    queueUiMessage(juce::MidiMessage::controllerEvent(1, tarvex::midi::kModWheel,
                                                      (int) juce::jlimit(0L, 127L, std::lround(127.0f * v))));
    block.modShown = v;
}

ExpressionSettings TarvexProcessor::expressionSettings() const noexcept
{
    return ExpressionSettings::unpack(block.mailbox.expression.load());
}

void TarvexProcessor::changeExpression(const std::function<void(ExpressionSettings&)>& change)
{
    // A change made meanwhile elsewhere is kept: this one is made again over it.
    auto& word = block.mailbox.expression;
    std::uint64_t seen = word.load();
    for (;;)
    {
        ExpressionSettings settings = ExpressionSettings::unpack(seen);
        change(settings);
        if (word.compare_exchange_weak(seen, settings.pack()))
            return;
    }
}

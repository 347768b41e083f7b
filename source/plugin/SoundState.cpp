#include "plugin/SoundState.h"

#include "sound/PatchCompiler.h"
#include "userdata/UserMemories.h"

#include <vector>

namespace
{
// The live settings in the order memories and the saved state list them.
constexpr const char* kLiveIds[] = {"layerMode", "splitNote", "bVol", "bOct", "atAmt", "pcOn"};
} // namespace

SoundState::SoundState(const tarvex::FactorySounds& sounds, HostParameters& parameters, BlockProcessor& blockProcessor)
    : factory(sounds), library(sounds.library()), params(parameters), block(blockProcessor)
{
}

void SoundState::changeSound(const std::function<std::optional<Mask>()>& change, Origin origin, std::uint64_t played)
{
    std::vector<float> before, after;
    Mask changed = 0;
    std::uint64_t generation = played;
    {
        const juce::ScopedLock locked(lock);
        if (origin == Origin::hostProgram)
            before = params.values();
        const std::optional<Mask> made = change();
        if (! made)
            return;
        changed = *made;
        if (origin == Origin::hostProgram)
            after = params.values();

        if (origin == Origin::played)
        {
            // The audio thread plays the factory's patches already; only the rooms follow from here.
            pendingPatchA = nullptr;
            pendingPatchB = nullptr;
            latestGeneration = played;
        }
        else
        {
            generation = publishLocked();
        }
    }
    if (origin == Origin::hostProgram)
        params.announce(before, after);
    else
        params.notifyHost(changed);
    block.hostShows(generation);
}

void SoundState::loadPreset(int i)
{
    changeSound([&] { return loadPresetLocked(i); });
}

SoundState::Mask SoundState::loadPresetLocked(int i)
{
    const int count = (int) library.presets.size();
    if (count == 0)
        return 0;

    // Wraps both ways, so "previous" from the first preset lands on the last.
    i = (count + i % count) % count;
    identity = tarvex::presetIdentity(library, i);
    const juce::var merged = tarvex::mergePreset(library.def, library.presets[(size_t) i].data);
    Mask changed = applyBaseLocked(merged, factory.sound(i).patch);

    if (const tarvex::FactorySound& sound = factory.sound(i); sound.isCombo)
    {
        const tarvex::ComboSetup& combo = sound.combo;
        // An unknown sound B name leaves sound B as it was; the rest of the combo still applies.
        if (combo.soundB >= 0)
            setSoundBLocked(combo.soundB);

        changed |= params.setQuietly("layerMode", combo.layerMode);
        if (combo.hasSplit)
            changed |= params.setQuietly("splitNote", combo.splitNote);
        changed |= params.setQuietly("bVol", combo.bVolume);
        changed |= params.setQuietly("bOct", combo.bOctave);
        comboActive = true;
    }
    else if (comboActive)
    {
        // Leaving a combo ends its pair; a pair the player set up by hand survives preset changes.
        changed |= params.setQuietly("layerMode", tarvex::kLayerOff);
        comboActive = false;
    }
    return changed;
}

void SoundState::loadPresetB(int i)
{
    changeSound(
        [&]
        {
            setSoundBLocked(i);
            comboActive = false;
            // Choosing a sound B is asking to hear it.
            return juce::roundToInt(params.rawParam("layerMode")) == tarvex::kLayerOff
                       ? params.setQuietly("layerMode", tarvex::kLayerBoth)
                       : Mask{0};
        });
}

void SoundState::setPresetB(int i)
{
    changeSound(
        [&]
        {
            setSoundBLocked(i);
            return Mask{0};
        });
}

void SoundState::setSoundBLocked(int i)
{
    const int count = (int) library.presets.size();
    if (count == 0)
        return;

    i = juce::jlimit(0, count - 1, i);
    presetBIdx = i;
    varB = tarvex::mergePreset(library.def, library.presets[(size_t) i].data);

    const tarvex::FactorySound& sound = factory.sound(i);
    tarvex::fillKnobs(knobsB, sound.knobValues.data());
    knobsB.arpOn = 0.0f; // sound B is never arpeggiated
    knobsB.mono = sound.mono;

    // The room first (it takes a while); the patch goes to the audio thread with the change.
    block.prepareRoom(BlockProcessor::Sound::b, sound.patch->space);
    pendingPatchB = sound.patch;
}

void SoundState::applyBase(const juce::var& merged)
{
    changeSound([&] { return applyBaseLocked(merged); });
}

SoundState::Mask SoundState::applyBaseLocked(const juce::var& merged, tarvex::PatchPtr compiled)
{
    identity.baseVar = merged;
    installPatchLocked(compiled != nullptr ? std::move(compiled) : tarvex::makePatch(merged));

    // The Volume knob has no preset key: it keeps its level across sounds.
    Mask changed = 0;
    for (const auto& knob : tarvex::knobDefs())
        if (juce::String(knob.path).isNotEmpty())
            changed |= params.setQuietly(knob.id, tarvex::knobValueFromPatch(knob, merged));
    changed |= params.setQuietly("mono", (bool) merged["mono"] ? 1.0f : 0.0f);
    return changed;
}

void SoundState::installPatch(const juce::var& merged, tarvex::PatchRole role)
{
    changeSound(
        [&]
        {
            installPatchLocked(tarvex::makePatch(merged), role);
            return Mask{0};
        });
}

void SoundState::installPatchLocked(tarvex::PatchPtr patch, tarvex::PatchRole role)
{
    // The room first (it takes a while); the patch goes to the audio thread with the change.
    block.prepareRoom(BlockProcessor::Sound::a, patch->space);
    pendingPatchA = std::move(patch);
    pendingRoleA = role;
}

std::uint64_t SoundState::publishLocked()
{
    Selection selection;
    selection.knobsA = params.knobValues();
    selection.monoA = params.mono();
    // As the block settings read them.
    selection.layerMode = juce::roundToInt(params.rawParam("layerMode"));
    selection.splitNote = juce::roundToInt(params.rawParam("splitNote"));
    selection.bVolume = params.rawParam("bVol");
    selection.bShiftSemitones = juce::roundToInt(params.rawParam("bOct")) * 12;
    selection.comboActive = comboActive;
    selection.knobsB = knobsB;
    latestGeneration = block.publish(selection, std::move(pendingPatchA), pendingRoleA, std::move(pendingPatchB));
    pendingPatchA = nullptr;
    pendingPatchB = nullptr;
    return latestGeneration;
}

void SoundState::followPlayedProgram(std::int64_t played)
{
    const std::uint64_t generation = ControlMailbox::generationOf(played);
    const int preset = ControlMailbox::presetOf(played);
    if (preset < 0 || preset >= (int) library.presets.size())
        return;

    changeSound(
        [&]() -> std::optional<Mask>
        {
            // A sound chosen here after the program change is the later change and stays.
            if (generation < latestGeneration)
                return std::nullopt;
            return loadPresetLocked(preset);
        },
        Origin::played, generation);
}

void SoundState::applyLive(const juce::var& live)
{
    changeSound([&] { return applyLiveLocked(live); });
}

SoundState::Mask SoundState::applyLiveLocked(const juce::var& live)
{
    if (! live.isObject())
        return 0;

    const int b = library.indexOf(live["b"].toString());
    if (b >= 0)
        setSoundBLocked(b);

    Mask changed = 0;
    const auto* object = live.getDynamicObject();
    for (const auto* id : kLiveIds)
        if (object->hasProperty(id))
            changed |= params.setQuietly(id, (float) (double) live[id]);

    comboActive = false;
    return changed;
}

juce::var SoundState::liveVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("b", presetBIdx >= 0 && presetBIdx < (int) library.presets.size()
                                 ? library.presets[(size_t) presetBIdx].name
                                 : juce::String());
    for (const auto* id : kLiveIds)
        object->setProperty(id, (double) params.rawParam(id));
    return juce::var(object);
}

SoundState::Mask SoundState::loadMemoryLocked(int i, const juce::var& memory)
{
    // A memory of a preset the library no longer knows still plays from "p".
    identity = tarvex::memoryIdentity(library, i, memory);
    Mask changed = applyBaseLocked(tarvex::mergePreset(library.def, memory["p"]));
    // A memory plays in the tuning it was saved in, equal temperament when it has no scale;
    // sound B's only comes with the layering it was saved with.
    setScaleLocked(0, tarvex::StoredScale::fromVar(memory["scaleA"]));
    if (memory["live"].getDynamicObject() != nullptr)
    {
        changed |= applyLiveLocked(memory["live"]);
        setScaleLocked(1, tarvex::StoredScale::fromVar(memory["scaleB"]));
    }
    else
        changed |= params.setQuietly("layerMode", tarvex::kLayerOff); // saved without layering: sound A alone
    return changed;
}

juce::var SoundState::storeAsMemoryLocked(int i, const juce::var& expression)
{
    const auto values = params.knobValues();
    const bool mono = params.mono();
    const juce::var preset = tarvex::presetWithKnobs(identity.baseVar, values.data(), mono);
    const juce::String ref =
        tarvex::editedRef(identity.curRef, tarvex::isEdited(identity.baseVar, values.data(), mono));
    const juce::var live =
        juce::roundToInt(params.rawParam("layerMode")) != tarvex::kLayerOff ? liveVar() : juce::var();
    const juce::var memory =
        tarvex::makeMemory(identity.curName, ref, identity.curBank, identity.presetIdx, preset, live, expression,
                           scales[0], live.isObject() ? scales[1] : tarvex::StoredScale{});

    identity.memIdx = i;
    identity.curNum = tarvex::memoryNumber(i);
    identity.curRef = ref;
    // The saved sound is the new base, so the panel no longer shows it as edited. It is the
    // sound playing, recompiled: held notes go on as they are.
    identity.baseVar = preset;
    installPatchLocked(tarvex::makePatch(preset), tarvex::PatchRole::sameSound);
    return memory;
}

SoundState::Mask SoundState::restoreLocked(const tarvex::PluginState& state)
{
    identity = state.identity();
    Mask changed = applyBaseLocked(tarvex::mergePreset(library.def, state.base));
    // Knobs the blob lacks keep what the base gave them (Volume, without a preset path, keeps its value).
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        if (state.hasValue[j])
            changed |= params.setQuietly(knobs[j].id, state.values[j]);
    changed |= params.setQuietly("mono", state.mono ? 1.0f : 0.0f);

    if (state.live.getDynamicObject() != nullptr)
    {
        changed |= applyLiveLocked(state.live);
        comboActive = state.bFromCombo;
    }
    // A state saved before the scales existed plays in equal temperament, as it did then.
    setScaleLocked(0, state.scaleA);
    setScaleLocked(1, state.scaleB);
    return changed;
}

void SoundState::captureLocked(tarvex::PluginState& state) const
{
    state.setIdentity(identity);
    state.values = params.knobValues();
    state.mono = params.mono();
    state.live = liveVar();
    state.bFromCombo = comboActive;
    state.scaleA = scales[0];
    state.scaleB = scales[1];
}

tarvex::StoredScale SoundState::scaleOf(int which) const
{
    const juce::ScopedLock locked(lock);
    return which >= 0 && which < (int) scales.size() ? scales[(size_t) which] : tarvex::StoredScale{};
}

juce::String SoundState::setScale(int which, const tarvex::StoredScale& scale)
{
    if (which < 0 || which >= (int) scales.size())
        return {};
    if (! scale.isEqualTemperament())
        if (const auto reading = scale.read(); ! reading.ok())
            return juce::String::fromUTF8(reading.error.c_str());
    const juce::ScopedLock locked(lock);
    setScaleLocked(which, scale);
    return {};
}

void SoundState::setScaleLocked(int which, const tarvex::StoredScale& scale)
{
    const auto reading = scale.read();
    scales[(size_t) which] = reading.ok() ? scale : tarvex::StoredScale{};
    scaleTitles[(size_t) which] = scales[(size_t) which].title();
    block.setKeyPitches(which, reading.pitches);
}

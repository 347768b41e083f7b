// Which sound the audio thread plays: changes published by the message thread, taken with their
// patches at a block's start, and MIDI program changes played from the sample they arrive at,
// with the sound's own values standing in for the host parameters until those show the change.
#include "plugin/BlockProcessor.h"
#include "sound/Tempo.h"

#include <algorithm>

namespace
{
/** Sound B's knobs from its factory preset: never arpeggiated; mono as the preset has it. */
tarvex::Knobs knobsForSoundB(const tarvex::FactorySound& sound)
{
    tarvex::Knobs k;
    tarvex::fillKnobs(k, sound.knobValues.data());
    k.arpOn = 0.0f;
    k.mono = sound.mono;
    return k;
}
} // namespace

BlockSettings BlockProcessor::settingsAt(const BlockSettings& host, int start) const noexcept
{
    BlockSettings s = host;
    if (start > 0)
        s.knobs.ppq += tarvex::tempo::beatsOver(start, host.knobs.bpm, engineA.sampleRate);

    if (host.soundShown == playing.generation)
        return s;

    // The host parameters still hold the sound before this one. Knobs that presets do not carry
    // (Volume) stay the player's.
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < playing.knobsA.size() && j < knobs.size(); ++j)
        if (knobs[j].path[0] != '\0')
            s.knobs.*tarvex::kKnobFields[j] = playing.knobsA[j];
    s.knobs.mono = playing.monoA;
    s.layerMode = playing.layerMode;
    s.splitNote = playing.splitNote;
    s.bVolume = playing.bVolume;
    s.bShiftSemitones = playing.bShiftSemitones;
    return s;
}

void BlockProcessor::takePublishedSelection() noexcept
{
    if (! selections.lock.tryEnter())
        return;

    const tarvex::PublishedPatch* patchA = engineA.takePublished();
    const tarvex::PublishedPatch* patchB = engineB.takePublished();
    // A program change played here since is the later change; the older one's patches go unplayed.
    if (selections.published.generation > playing.generation)
    {
        playing = selections.published;
        if (patchA != nullptr)
            engineA.playPublished(*patchA);
        if (patchB != nullptr)
            engineB.playPublished(*patchB);
    }
    selections.lock.exit();
}

void BlockProcessor::playProgram(int program, const BlockSettings& settings) noexcept
{
    const tarvex::FactorySound& sound = factory->sound(program);
    Selection next = playing;
    for (size_t j = 0; j < next.knobsA.size(); ++j)
        next.knobsA[j] = settings.knobs.*tarvex::kKnobFields[j];
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < next.knobsA.size() && j < knobs.size(); ++j)
        if (knobs[j].path[0] != '\0')
            next.knobsA[j] = sound.hostKnobValues[j];
    next.monoA = sound.mono;
    next.layerMode = settings.layerMode;
    next.splitNote = settings.splitNote;
    next.bVolume = settings.bVolume;
    next.bShiftSemitones = settings.bShiftSemitones;

    if (sound.isCombo)
    {
        const tarvex::ComboSetup& combo = sound.combo;
        // An unknown sound B leaves sound B as it was; the rest of the combo still applies.
        if (combo.soundB >= 0 && combo.soundB < factory->size())
        {
            const tarvex::FactorySound& b = factory->sound(combo.soundB);
            next.knobsB = knobsForSoundB(b);
            engineB.playPatch(b.patch.get(), 0, true);
        }
        next.layerMode =
            juce::jlimit((int) tarvex::kLayerOff, (int) tarvex::kLayerSplit, juce::roundToInt(combo.layerMode));
        if (combo.hasSplit)
            next.splitNote = juce::jlimit(24, 96, juce::roundToInt(combo.splitNote));
        next.bVolume = juce::jlimit(0.0f, 1.0f, combo.bVolume);
        next.bShiftSemitones = juce::jlimit(-2, 2, juce::roundToInt(combo.bOctave)) * 12;
        next.comboActive = true;
    }
    else if (next.comboActive)
    {
        // Leaving a combo ends its pair; a pair the player set up by hand survives preset changes.
        next.layerMode = tarvex::kLayerOff;
        next.comboActive = false;
    }

    next.generation = selections.nextGeneration.fetch_add(1, std::memory_order_relaxed);
    engineA.playPatch(sound.patch.get(), 0, true);
    playing = next;
    mailbox.playedProgram.store(ControlMailbox::packProgram(next.generation, program), std::memory_order_release);
}

// Second half of the audio block: the patch and knob hand-over, sample-accurate rendering of both
// engines in chunks between their events, and the feeds the front panel reads (keys, hold and
// wheel indicators, scope).
#include "plugin/BlockProcessor.h"
#include "sound/Tempo.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Renders one engine over a block, handing it each event at its sample position and rendering
    in chunks of at most maxChunk samples in between. Sound A overwrites the output, sound B adds
    to it; a one-channel output takes the mean of the engine's two channels. */
template <typename AfterEvent>
void renderBetweenEvents(tarvex::Engine& engine, const juce::MidiBuffer& events, float* scratchL, float* scratchR,
                         int maxChunk, juce::AudioBuffer<float>& out, int n, bool addToOutput, AfterEvent afterEvent)
{
    float* outL = out.getWritePointer(0);
    float* outR = out.getNumChannels() > 1 ? out.getWritePointer(1) : nullptr;
    int pos = 0;

    const auto renderUpTo = [&](int end)
    {
        while (pos < end)
        {
            const int c = juce::jmin(end - pos, maxChunk);
            engine.render(scratchL, scratchR, c);
            // The engine's own clock runs on between block starts, so tempo-locked effects and
            // the LFO see the position of each chunk.
            engine.beatPosition += tarvex::tempo::beatsOver(c, engine.knobs.bpm, engine.sampleRate);

            float* l = outL + pos;
            if (outR != nullptr)
            {
                float* r = outR + pos;
                if (addToOutput)
                {
                    juce::FloatVectorOperations::add(l, scratchL, c);
                    juce::FloatVectorOperations::add(r, scratchR, c);
                }
                else
                {
                    juce::FloatVectorOperations::copy(l, scratchL, c);
                    juce::FloatVectorOperations::copy(r, scratchR, c);
                }
            }
            else if (addToOutput)
            {
                for (int i = 0; i < c; ++i)
                    l[i] += (scratchL[i] + scratchR[i]) * 0.5f;
            }
            else
            {
                for (int i = 0; i < c; ++i)
                    l[i] = (scratchL[i] + scratchR[i]) * 0.5f;
            }
            pos += c;
        }
    };

    for (const auto meta : events)
    {
        renderUpTo(juce::jlimit(0, n, meta.samplePosition));
        const auto message = meta.getMessage();
        engine.handleMidi(message);
        afterEvent(message);
    }
    renderUpTo(n);
}
} // namespace

void BlockProcessor::handOverToEngineA(const BlockSettings& settings) noexcept
{
    const tarvex::Knobs& k = settings.knobs;
    engineA.reportPatchesInUse();
    engineA.knobs = k;
    engineA.beatPosition = k.ppq;
    engineA.transportRunning = k.playing;

    const float amount = settings.aftertouchAmount;
    engineA.aftertouchAmount = amount;
    if (amount <= 0.0f)
    {
        engineA.pressureTarget = 0.0f;
        engineB.pressureTarget = 0.0f;
    }
    engineB.aftertouchAmount = amount;
}

void BlockProcessor::handOverExpression() noexcept
{
    engineA.setExpression(expression.forEngine(false));
    engineB.setExpression(expression.forEngine(true));
}

void BlockProcessor::handOverTuning() noexcept
{
    const float cents = TuningSettings::unpack(mailbox.tuning.load(std::memory_order_relaxed)).masterTuneCents();
    std::array<tarvex::Engine*, 2> engines{&engineA, &engineB};
    for (size_t sound = 0; sound < engines.size(); ++sound)
    {
        engines[sound]->setMasterTune(cents);
        if (const tarvex::KeyPitches* pitches = keyPitches[sound].take())
            engines[sound]->keyPitches = *pitches;
    }
}

void BlockProcessor::handOverToEngineB(const BlockSettings& settings) noexcept
{
    const tarvex::Knobs& k = settings.knobs;
    tarvex::Knobs kb = playing.knobsB;
    // The panel's Volume sets the level of both sounds; "bVol" scales sound B on top of it.
    kb.vol = k.vol * settings.bVolume;
    kb.bpm = k.bpm;
    kb.ppq = k.ppq;
    kb.playing = k.playing;
    engineB.reportPatchesInUse();
    engineB.knobs = kb;
    engineB.beatPosition = k.ppq;
    engineB.transportRunning = k.playing;
}

void BlockProcessor::renderA(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    renderBetweenEvents(engineA, arpOut, bufAL.data(), bufAR.data(), maxBlock, buffer, numSamples, false,
                        [this](const juce::MidiMessage& m)
                        {
                            if (m.isNoteOn())
                                keysDown[(size_t) m.getNoteNumber()] = true;
                            else if (m.isNoteOff())
                                keysDown[(size_t) m.getNoteNumber()] = false;
                            else if (m.isAllNotesOff() || m.isAllSoundOff())
                                for (auto& key : keysDown)
                                    key = false;

                            sustainShown = engineA.sustainDown || arp.isSustainDown();
                            modShown = engineA.modWheelTarget;
                        });
}

void BlockProcessor::renderB(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    renderBetweenEvents(engineB, midiB, bufBL.data(), bufBR.data(), maxBlock, buffer, numSamples, true,
                        [this](const juce::MidiMessage& m) { showKeyOfB(m); });
}

void BlockProcessor::restB() noexcept
{
    for (const auto meta : midiB)
    {
        const auto message = meta.getMessage();
        engineB.handleMidi(message);
        showKeyOfB(message);
    }
}

void BlockProcessor::showKeyOfB(const juce::MidiMessage& m) noexcept
{
    // The keys lit are the ones B plays, after its octave shift.
    if (m.isNoteOn())
        keysDown[(size_t) m.getNoteNumber()] = true;
    else if (m.isNoteOff())
        keysDown[(size_t) m.getNoteNumber()] = false;
}

void BlockProcessor::feedScope(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float* l = buffer.getReadPointer(0);
    const float* r = buffer.getNumChannels() > 1 ? buffer.getReadPointer(1) : nullptr;
    int w = scopeWrite.load(std::memory_order_relaxed);

    // In runs up to the ring's end, so that no sample waits on the wrap of the one before.
    for (int i = 0; i < numSamples;)
    {
        const int run = std::min(numSamples - i, kScopeSize - w);
        std::atomic<float>* to = scope.data() + w;
        if (r != nullptr)
            for (int k = 0; k < run; ++k)
                to[k].store((l[i + k] + r[i + k]) * 0.5f, std::memory_order_relaxed);
        else
            for (int k = 0; k < run; ++k)
                to[k].store(l[i + k], std::memory_order_relaxed);
        i += run;
        w = (w + run) % kScopeSize;
    }
    scopeWrite.store(w, std::memory_order_release);
}

// Second half of the audio block: the knob snapshot with the host's tempo and position, the
// patch hand-over, sample-accurate rendering of both engines in chunks between their events,
// and the feeds the front panel reads (keys, hold and wheel indicators, scope).
#include "PluginProcessor.h"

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
            engine.beatPosition += juce::jlimit(20.0, 400.0, engine.knobs.bpm) * c / 60.0 / engine.sampleRate;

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

tarvex::Knobs TarvexProcessor::takeKnobSnapshot() const noexcept
{
    tarvex::Knobs k;

    std::array<float, 64> values{};
    const auto& defs = tarvex::knobDefs();
    const size_t count = juce::jmin(values.size(), knobParams.size(), defs.size());
    for (size_t i = 0; i < count; ++i)
    {
        // A host can set any float: one that is not a number plays as the knob's default.
        const float v = knobParams[i]->load(std::memory_order_relaxed);
        values[i] = std::isfinite(v) ? v : defs[i].defaultValue;
    }
    tarvex::fillKnobs(k, values.data());
    k.mono = monoParam->load(std::memory_order_relaxed) > 0.5f;

    if (auto* host = getPlayHead())
    {
        if (const auto position = host->getPosition())
        {
            // A tempo that is not a positive number is no tempo: the default stays.
            if (const auto bpm = position->getBpm(); bpm && *bpm > 0.0 && std::isfinite(*bpm))
                k.bpm = *bpm;
            // A host without a musical position is treated as stopped: nothing can lock to it. So is
            // one whose position is not a number or lies beyond 10^9 quarter notes (fifteen years
            // at 120 BPM), where step and phase arithmetic would lose every digit.
            if (const auto ppq = position->getPpqPosition(); ppq && std::abs(*ppq) < 1.0e9)
            {
                k.ppq = *ppq;
                k.playing = position->getIsPlaying();
            }
        }
    }
    return k;
}

void TarvexProcessor::handOverToEngineA(const tarvex::Knobs& k) noexcept
{
    engineA.takePendingPatch();
    engineA.knobs = k;
    engineA.beatPosition = k.ppq;
    engineA.transportRunning = k.playing;

    const float amount = juce::jlimit(0.0f, 1.0f, rawParam("atAmt"));
    engineA.aftertouchAmount = amount;
    if (amount <= 0.0f)
    {
        engineA.pressureTarget = 0.0f;
        engineB.pressureTarget = 0.0f;
    }
    engineB.aftertouchAmount = amount;
}

void TarvexProcessor::handOverToEngineB(const tarvex::Knobs& k) noexcept
{
    // The message thread may be writing sound B's snapshot right now: then B keeps last block's
    // settings and patch rather than make the audio thread wait.
    if (! knobsBLock.tryEnter())
        return;

    tarvex::Knobs kb = knobsB;
    // The panel's Volume sets the level of both sounds; "bVol" scales sound B on top of it.
    kb.vol = k.vol * rawParam("bVol");
    kb.bpm = k.bpm;
    kb.ppq = k.ppq;
    kb.playing = k.playing;
    engineB.takePendingPatch();
    engineB.knobs = kb;
    engineB.beatPosition = k.ppq;
    engineB.transportRunning = k.playing;

    knobsBLock.exit();
}

void TarvexProcessor::renderA(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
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

void TarvexProcessor::renderB(juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    renderBetweenEvents(engineB, midiB, bufBL.data(), bufBR.data(), maxBlock, buffer, numSamples, true,
                        [this](const juce::MidiMessage& m)
                        {
                            // The keys lit are the ones B plays, after its octave shift.
                            if (m.isNoteOn())
                                keysDown[(size_t) m.getNoteNumber()] = true;
                            else if (m.isNoteOff())
                                keysDown[(size_t) m.getNoteNumber()] = false;
                        });
}

void TarvexProcessor::feedScope(const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float* l = buffer.getReadPointer(0);
    const float* r = buffer.getNumChannels() > 1 ? buffer.getReadPointer(1) : nullptr;
    int w = scopeWrite.load(std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        scope[(size_t) w].store(r != nullptr ? (l[i] + r[i]) * 0.5f : l[i], std::memory_order_relaxed);
        w = (w + 1) % kScopeSize;
    }
    scopeWrite.store(w, std::memory_order_release);
}

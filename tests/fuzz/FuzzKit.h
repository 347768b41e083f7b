#pragma once

#include "BinaryData.h"
#include "engine/Engine.h"
#include "plugin/MidiGate.h"
#include "plugin/PluginProcessor.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/PatchCompiler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: reported like a crash so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition))                                                                                             \
        {                                                                                                              \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The factory library as the program embeds it, loaded once per fuzzing process: old names, the
// default preset and the preset names are what the parsers look things up in.
inline const tarvex::Library& factoryLibrary()
{
    static const tarvex::Library library = []
    {
        tarvex::Library l;
        l.load(juce::String::fromUTF8(BinaryData::presets_json, BinaryData::presets_jsonSize));
        return l;
    }();
    return library;
}

/** The knob values a merged preset sets, as the host parameters hold them: clamped to each knob's
    range, a value that is not a number leaving the knob at its default. */
inline tarvex::Knobs knobsOf(const juce::var& merged)
{
    std::array<float, tarvex::kNumKnobs> values{};
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
    {
        const float v = tarvex::knobValueFromPatch(knobs[j], merged);
        values[j] = std::isfinite(v) ? juce::jlimit(knobs[j].min, knobs[j].max, v) : knobs[j].defaultValue;
    }
    tarvex::Knobs k;
    tarvex::fillKnobs(k, values.data());
    k.mono = (bool) merged.getProperty("mono", false);
    return k;
}

/** Plays a compiled sound as sound A plays it, on an engine prepared once per process: a chord
    struck, held and released over a few blocks. Every sample must be a finite number within the
    output stage's limits; a render that never returns shows as libFuzzer's per-input timeout. The
    room is left as it is: generating rooms is bounded message-thread work that would only slow
    the search down. */
inline void playSound(const tarvex::PatchPtr& patch, const tarvex::Knobs& knobs)
{
    constexpr int kBlock = 256;
    static tarvex::Engine& engine = []() -> tarvex::Engine&
    {
        static tarvex::Engine e;
        e.prepare(48000.0, kBlock);
        return e;
    }();

    engine.panic();
    engine.patches.publish(patch);
    engine.takePendingPatch();
    engine.knobs = knobs;

    float left[kBlock], right[kBlock];
    for (int block = 0; block < 8; ++block)
    {
        for (int note : {36, 60, 96})
        {
            if (block == 0)
                engine.handleMidi(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100));
            if (block == 4)
                engine.handleMidi(juce::MidiMessage::noteOff(1, note));
        }
        engine.render(left, right, kBlock);
        for (int i = 0; i < kBlock; ++i)
            FUZZ_CHECK(std::abs(left[i]) <= 1.0f && std::abs(right[i]) <= 1.0f); // false for NaN too
    }
    // As the processor's timer does: tables of sounds gone for good are freed.
    tarvex::WaveCache::get().prune();
}

/** One processor for the whole fuzzing process, prepared as a host prepares it (48 kHz, blocks of
    256), with JUCE's message manager alive as in any host. Its timer never fires here: targets call
    timerCallback themselves where the message thread's work matters. Both live until the process
    ends (never destroyed: JUCE's own statics may be gone by then). */
inline TarvexProcessor& fuzzProcessor()
{
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = []
    {
        auto* instance = new TarvexProcessor();
        instance->setRateAndBufferSizeDetails(48000.0, 256);
        instance->prepareToPlay(48000.0, 256);
        return instance;
    }();
    juce::ignoreUnused(juceRunning);
    return *p;
}

/** Runs one block and checks what every block promises: only well-formed channel messages reached
    the engines and the arpeggiator, and the output is finite and within the output stage's limits. */
inline void processAndCheck(TarvexProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    p.processBlock(buffer, midi);
    for (const auto* routed : {&p.block.midiA, &p.block.midiB, &p.block.arpOut})
        for (const auto e : *routed)
            FUZZ_CHECK(tarvex::isPlayableMidi(e.data, e.numBytes));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            FUZZ_CHECK(std::abs(buffer.getSample(ch, i)) <= 1.0f); // false for NaN too
}

/*
 * Drives a whole engine through the conditions a real-time host can impose and checks what it
 * does. A busy passage runs inside allocation guards, first polyphonic and then mono after a patch
 * change; voices fed NaN or infinity must fall silent and leave the engine playable; and unusable
 * sample rates must be refused without disturbing a held note. In each case a patch is first
 * posted, then picked up with takePendingPatch before notes are sent and blocks rendered, as at
 * the start of a processor's block.
 */
#include "EngineTestKit.h"

#include "AllocationGuard.h"
#include "WorstCasePatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The worst-case voice, its LFO drawing a random value each cycle.
std::shared_ptr<Patch> busyPatch(int space)
{
    auto p = worstCasePatch(space);
    p->lfoShape = 4; // sample and hold
    return p;
}

TEST(EngineRealTime, BusyPassageNeitherAllocatesNorFrees)
{
    juce::ScopedNoDenormals noDenormals;
    const auto roomPatch = busyPatch(2), secondPatch = busyPatch(0);
    auto engine = std::make_unique<Engine>();
    engine->prepare(kRate, kBlock);
    engine->knobs = everyEffectOn();
    engine->setPatch(roomPatch);
    engine->takePendingPatch();

    std::vector<float> l(kBlock), r(kBlock);
    auto render = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            engine->render(l.data(), r.data(), kBlock);
    };
    // Let the 7.5 s room reach the convolution before the guarded passage.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The sleep gives the response time to arrive between rendered blocks. The loop also ends at
    // the deadline, so the assertion after it tells arrival from timeout. The bar is 7.0 s, or
    // 336000 samples, a little under the room's nominal 7.5 s.
    while (engine->effects.activeResponseLength() < (int) (7.0 * kRate) && std::chrono::steady_clock::now() < deadline)
    {
        render(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(engine->effects.activeResponseLength(), (int) (7.0 * kRate));
    // Declared outside the guard's scope so that the counts outlive it: the expectations, which
    // may allocate when they report a failure, then run uncounted.
    size_t allocations = 0, frees = 0;

    {
        AllocationGuard guard;
        for (const int note : {48, 55, 60, 64, 67}) // a chord
            noteOn(*engine, note);
        render(20);
        for (int note = 70; note < 86; ++note) // sixteen more keys: stealing past twelve
        {
            // Velocities climb with the key from 110 to 125, inside MIDI's limit of 127.
            noteOn(*engine, note, 40 + note);
            render(1);
        }
        controller(*engine, 64, 127);
        // The pedal (controller 64) is already down when these releases arrive. The range also
        // covers keys that were never pressed, such as 49, so unmatched note-offs are exercised
        // too.
        for (int note = 48; note < 86; ++note)
            noteOff(*engine, note);
        for (int note = 60; note < 66; ++note) // same notes again under the pedal
        {
            noteOn(*engine, note);
            noteOff(*engine, note);
        }
        render(30);
        engine->handleMidi(juce::MidiMessage::pitchWheel(1, 12000));
        engine->handleMidi(juce::MidiMessage::channelPressureChange(1, 90));
        controller(*engine, 1, 100);
        controller(*engine, 64, 0);
        // 100 blocks are 51200 samples, about 1.07 s, so the releases that follow the pedal coming
        // up are counted as well.
        render(100);
        allocations = guard.allocations();
        frees = guard.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);

    engine->setPatch(secondPatch); // message thread: builds the small room, posts the patch

    {
        // Opened only after setPatch, whose building of the room is message-thread work; the
        // pick-up and everything after it must do without the heap.
        AllocationGuard guard;
        engine->takePendingPatch(); // the processor's pick-up at block start
        engine->knobs.mono = true;
        engine->knobs.glide = 0.15f;
        for (int round = 0; round < 4; ++round)
        {
            noteOn(*engine, 57);
            render(10);
            noteOn(*engine, 64); // legato
            render(10);
            noteOff(*engine, 64); // back to the held key
            render(10);
            noteOff(*engine, 57);
            render(5);
        }
        // Controller 123 is MIDI's All Notes Off; the 200 blocks after it are about 2.1 s of
        // decay.
        controller(*engine, 123, 0);
        render(200);
        allocations = guard.allocations();
        frees = guard.frees();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(EngineSafety, BlownUpVoiceSilencesTheCallAndTheNextPlaysNormally)
{
    juce::ScopedNoDenormals noDenormals;
    auto nanDetune = measuringPatch({plainLayer(kSaw)});
    nanDetune->layers[0].detune = std::numeric_limits<float>::quiet_NaN();
    auto endlessIndex = measuringPatch({plainLayer(kFm)});
    endlessIndex->layers[0].modIndex = std::numeric_limits<float>::infinity();
    auto nanSustain = measuringPatch({plainLayer(kSaw)});

    struct Case
    {
        const char* name;
        std::shared_ptr<Patch> patch;
        float sustainKnob;
    };
    const Case cases[] = {
        {"NaN detune", nanDetune, 1.0f},
        {"infinite FM index", endlessIndex, 1.0f},
        {"NaN sustain knob", nanSustain, std::numeric_limits<float>::quiet_NaN()},
    };
    const auto good = measuringPatch({plainLayer(kSaw)});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Knobs k = everyEffectOn();
        k.s = c.sustainKnob;
        auto e = makeEngine(c.patch, k, kRate, kBlock);
        noteOn(*e, 60);
        noteOn(*e, 64);

        // Filled with ones so that the zeros expected below must have been written by render. Each
        // call overwrites the buffers, so the comparison sees the eighth block.
        std::vector<float> l(kBlock, 1.0f), r(kBlock, 1.0f);
        for (int b = 0; b < 8; ++b)
            e->render(l.data(), r.data(), kBlock);
        EXPECT_EQ(l, std::vector<float>(kBlock, 0.0f));
        EXPECT_EQ(r, std::vector<float>(kBlock, 0.0f));
        EXPECT_EQ(activeVoices(*e), 0);

        // The same engine carries on without another prepare, so any NaN left in its filters,
        // lines or smoothers would show in the blocks below.
        e->knobs = everyEffectOn();
        e->patches.publish(good);
        e->takePendingPatch();
        noteOn(*e, 67);
        float peak = 0.0f;
        for (int b = 0; b < 20; ++b)
        {
            e->render(l.data(), r.data(), kBlock);
            for (int n = 0; n < kBlock; ++n)
            {
                // Checked before the peak is updated, because std::max(peak, NaN) returns peak and
                // would hide the bad sample.
                ASSERT_TRUE(std::isfinite(l[(size_t) n]) && std::isfinite(r[(size_t) n]));
                peak = std::max(peak, std::abs(l[(size_t) n]));
            }
        }
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.0f);
    }
}

TEST(EngineSafety, RatesItCannotPlayAreRefusedAndChangeNothing)
{
    // Line lengths, rooms and coefficients all follow from the rate: a rate without sense would
    // size them from nonsense (a vector longer than memory for NaN, gigabytes for 1 GHz).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto patch = measuringPatch({plainLayer(kSaw)});
    auto e = makeEngine(patch, openKnobs(), kRate, kBlock);
    // Held through all nine refused rates; the open knobs sustain at 1, so the note does not die
    // away by itself.
    noteOn(*e, 60);
    std::vector<float> l(kBlock), r(kBlock);

    // 7999 and 768001 lie just outside the limits 8000 and 768000, which the last loop expects to
    // be accepted.
    for (const double rate : {0.0, -kRate, nan, inf, -inf, 1.0e9, 1.0, 7999.0, 768001.0})
    {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(e->prepare(rate, kBlock));
        EXPECT_EQ(e->sampleRate, (float) kRate);
        EXPECT_EQ(e->latencySamples(), 288); // 6 ms at 48 kHz
        EXPECT_EQ(activeVoices(*e), 1);
        // The look-ahead of 288 samples is shorter than this 512-sample call, so the note is
        // already audible on the first pass.
        e->render(l.data(), r.data(), kBlock);
        EXPECT_GT(*std::max_element(l.begin(), l.end()), 0.01f) << "the held note plays on";

        Engine fresh;
        EXPECT_FALSE(fresh.prepare(rate, kBlock));
        fresh.patches.publish(patch);
        fresh.takePendingPatch();
        noteOn(fresh, 60);
        // The buffer still holds the other engine's sound; ones make sure that silence is actively
        // written.
        std::fill(l.begin(), l.end(), 1.0f);
        fresh.render(l.data(), r.data(), kBlock);
        EXPECT_EQ(l, std::vector<float>(kBlock, 0.0f)) << "never prepared: silence";
    }
    for (const double rate : {8000.0, 768000.0})
    {
        EXPECT_TRUE(e->prepare(rate, kBlock)) << rate;
        // The latency must follow the new rate: 48 samples at 8 kHz, 4608 at 768 kHz.
        EXPECT_EQ(e->latencySamples(), (int) std::lround(rate * 0.006)) << rate;
    }
}
} // namespace
} // namespace tarvex::test

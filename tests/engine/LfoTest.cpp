#include "EngineTestKit.h"

#include "engine/Waveshapes.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace tarvex::test
{
namespace
{
double pump(double phase)
{
    return 2.0 * (1.0 - std::exp(-7.0 * phase)) / (1.0 - std::exp(-7.0)) - 1.0;
}

TEST(Lfo, PumpSwellsFromSilenceToFullEachCycle)
{
    // Full tremolo (lfoAmp 1) scales the voice by 0.5 + 0.5 · LFO, so the pump shape shows
    // directly in the level: nothing at the start of each cycle, most of the way up within a
    // third of it. At 44 kHz the 1760 Hz A lasts exactly 25 samples.
    const double rate = 44000.0;
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoShape = 5;
    p->lfoAmp = 1.0f;
    Knobs k = openKnobs();
    k.rate = 1.0f;
    auto e = makeEngine(p, k, rate);
    noteOn(*e, 93);
    const auto cap = renderVoices(*e, (int) rate * 2);
    const auto env = envelopeOf(cap.left, 25);

    for (const double t : {0.05, 0.1, 0.3, 0.6, 0.95, 1.02, 1.5})
    {
        const double phase = t - std::floor(t); // 1 Hz from phase 0 at the engine's first sample
        const double expected = 0.5 + 0.5 * pump(phase);
        EXPECT_NEAR(env[(size_t) std::lround(t * rate)] / std::sqrt(0.5), expected, 0.01) << "t = " << t;
    }
}

TEST(Lfo, HostSyncLocksThePhaseToTheBeat)
{
    // One cycle per beat at 120 BPM: 2 Hz, and at every call the phase is the fractional beat.
    const double rate = 48000.0;
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoSync = 1.0f;
    Knobs k = openKnobs();
    k.bpm = 120.0;
    k.playing = true;
    auto e = makeEngine(p, k, rate);
    e->transportRunning = true;
    noteOn(*e, 60); // the control buffers are filled while a voice reads them
    std::vector<float> l(512), r(512);

    const double step = 2.0 / rate; // LFO cycles per sample
    double beat = 3.3;
    std::vector<float> lfo;
    for (int call = 0; call < 200; ++call)
    {
        if (call == 100)
            beat = 10.75; // the host jumps
        e->beatPosition = beat;
        e->render(l.data(), r.data(), 512);
        const double phase = beat - std::floor(beat) + step;
        ASSERT_NEAR(e->lfoBuf[0], lfoTriangle(phase - std::floor(phase)), 1e-5) << "call " << call;
        lfo.insert(lfo.end(), e->lfoBuf.begin(), e->lfoBuf.begin() + 512);
        beat += 2.0 * 512 / rate;
    }

    int rising = 0;
    for (size_t n = 1; n < 100 * 512; ++n)
        rising += lfo[n - 1] < 0.0f && lfo[n] >= 0.0f ? 1 : 0;
    EXPECT_EQ(rising, 2); // 100 calls of 512 samples are 1.07 s: two cycles at 2 Hz

    // With the transport stopped the LFO runs on from where it was.
    e->transportRunning = false;
    e->beatPosition = 0.0;
    const float last = lfo.back();
    e->render(l.data(), r.data(), 512);
    EXPECT_NEAR(e->lfoBuf[0], last, 4.0 * step * 1.01);
}

TEST(Lfo, AStoppedSyncedLfoRunsAtTheBoundedTempo)
{
    // With the transport stopped a synced LFO runs free at one cycle per beat of the tempo the
    // engine runs at: a tempo below 20 BPM, missing or not a number runs it at 20, one above 400 at 400.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto lfoAt = [](double bpm)
    {
        auto p = measuringPatch({plainLayer(kSine)});
        p->lfoSync = 1.0f;
        Knobs k = openKnobs();
        k.bpm = bpm;
        auto e = makeEngine(p, k);
        noteOn(*e, 60); // the control buffers are filled while a voice reads them
        std::vector<float> l(512), r(512), lfo;
        for (int call = 0; call < 20; ++call)
        {
            e->render(l.data(), r.data(), 512);
            lfo.insert(lfo.end(), e->lfoBuf.begin(), e->lfoBuf.begin() + 512);
        }
        return lfo;
    };
    const auto at20 = lfoAt(20.0), at400 = lfoAt(400.0);
    ASSERT_NE(at20, at400);
    for (const double bpm : {0.0, 5.0, -120.0, nan, -inf})
        EXPECT_EQ(lfoAt(bpm), at20) << bpm << " BPM";
    for (const double bpm : {1000.0, inf})
        EXPECT_EQ(lfoAt(bpm), at400) << bpm << " BPM";
}

TEST(Lfo, SampleAndHoldTakesANewValueEachCycle)
{
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoShape = 4;
    Knobs k = openKnobs();
    k.rate = 10.0f;
    auto e = makeEngine(p, k);
    noteOn(*e, 60); // the control buffers are filled while a voice reads them
    std::vector<float> l(480), r(480), lfo;
    for (int call = 0; call < 105; ++call)
    {
        e->render(l.data(), r.data(), 480);
        lfo.insert(lfo.end(), e->lfoBuf.begin(), e->lfoBuf.begin() + 480);
    }
    // 1.05 s at 10 Hz: a held value per 4800 samples, each within −1..1; the first cycle holds
    // the initial 0.
    int changes = 0;
    std::set<float> values;
    for (size_t n = 1; n < lfo.size(); ++n)
    {
        changes += lfo[n] != lfo[n - 1] ? 1 : 0;
        values.insert(lfo[n]);
        EXPECT_GE(lfo[n], -1.0f);
        EXPECT_LT(lfo[n], 1.0f);
    }
    EXPECT_EQ(changes, 10);
    EXPECT_EQ(values.size(), 11u);
}

TEST(Vibrato, KnobDepthFadesInOverTheLfoDelay)
{
    // lfoDelay 1 s, Vibrato 20 cents: the knob's depth grows as age / 1.01 s.
    const double rate = 48000.0;
    auto p = measuringPatch({plainLayer(kSine)});
    p->lfoDelay = 1.0f;
    Knobs k = openKnobs();
    k.vib = 20.0f;
    auto e = makeEngine(p, k, rate);
    noteOn(*e, 81);
    const auto cap = renderVoices(*e, (int) (1.8 * rate));

    auto depthCents = [&](double from, double to)
    {
        double lo = 1e9, hi = 0.0;
        const int window = (int) (0.004 * rate);
        for (int n = (int) (from * rate); n + window <= (int) (to * rate); n += window / 2)
        {
            const double hz = zeroCrossingFrequency(cap.left, rate, n, window);
            lo = std::min(lo, hz);
            hi = std::max(hi, hz);
        }
        return 1200.0 * std::log2(hi / lo) / 2.0;
    };
    EXPECT_LT(depthCents(0.01, 0.1), 20.0 * 0.1 / 1.01 + 0.5);
    EXPECT_NEAR(depthCents(1.1, 1.8), 20.0, 1.0);
}
} // namespace
} // namespace tarvex::test

// The audition's measurements on signals whose figures follow from the math.

#include "Figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace tarvex::report;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

juce::AudioBuffer<float> tone(double seconds, const std::function<double(double)>& amplitude, double hz = 1000.0)
{
    const int n = (int) std::lround(seconds * kRate);
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kRate;
        const auto x = (float) (amplitude(t) * std::sin(kTwoPi * hz * t));
        b.setSample(0, i, x);
        b.setSample(1, i, x);
    }
    return b;
}

// One held note from `on` to `off` (seconds), recorded until `end`.
Audition heldNote(double on, double off, double end)
{
    Audition a;
    a.sampleRate = kRate;
    a.length = (int) std::lround(end * kRate);
    a.notes = {{69, 100, (int) std::lround(on * kRate), (int) std::lround(off * kRate)}};
    a.single = {0, a.length, {0}};
    a.chord = a.phrase = {a.length, a.length, {}};
    return a;
}

constexpr double kResolution = 0.0011; // the envelope steps by 1 ms
} // namespace

// A 1 kHz sine at -23 dBFS on both channels is -23 LUFS (K-weighting is 0 dB there, with the
// -0.691 constant); on one channel it is 3 dB less.
TEST(Figures, LoudnessOfAOneKilohertzSineFollowsR128)
{
    auto b = tone(
        10.0, [](double) { return std::pow(10.0, -23.0 / 20.0); }, 997.0);
    EXPECT_NEAR(loudnessOf(b, kRate).first, -23.0, 0.1);
    EXPECT_NEAR(loudnessOf(b, kRate).second, 0.0, 0.1); // steady: no loudness range
    b.clear(1, 0, b.getNumSamples());
    EXPECT_NEAR(loudnessOf(b, kRate).first, -26.0, 0.1);
    b.clear();
    EXPECT_LT(loudnessOf(b, kRate).first, -200.0); // silence has no gated loudness
}

// A linear attack of A seconds reaches -20 dB at 0.1 A and -3 dB at 0.708 A; an exponential
// release with time constant tau falls 60 dB in tau · ln 1000.
TEST(Figures, AttackRiseAndReleaseOfAShapedTone)
{
    struct Case
    {
        double attack, tau;
    } cases[] = {{0.5, 0.25}, {0.002, 0.05}, {1.5, 0.6}};
    for (const auto& c : cases)
    {
        const double on = 0.2, off = 2.5, end = off + 8.0 * c.tau + 0.5;
        auto env = [&](double t)
        {
            if (t < on)
                return 0.0;
            if (t < off)
                return 0.5 * std::min(1.0, (t - on) / c.attack);
            return 0.5 * std::exp(-(t - off) / c.tau);
        };
        const auto f = measure(tone(end, env), heldNote(on, off, end));
        const double rise = c.attack * std::pow(10.0, -3.0 / 20.0);
        EXPECT_NEAR(f.attack, 0.1 * c.attack, kResolution + 0.001) << c.attack; // + one 1 kHz period
        EXPECT_NEAR(f.rise, rise, kResolution + 0.001) << c.attack;
        EXPECT_NEAR(f.release, c.tau * std::log(1000.0), 0.02 + kResolution) << c.tau; // + the 20 ms window
        EXPECT_FALSE(f.releaseCapped);
        EXPECT_NEAR(f.holdEnd, 0.0, 0.1);
        EXPECT_TRUE(f.decayCapped); // never 20 dB down while held
        EXPECT_NEAR(f.flatness, 0.0, 0.05);
        EXPECT_NEAR(f.centroid, 1000.0, 15.0);
        EXPECT_NEAR(f.correlation, 1.0, 1.0e-6);
    }
}

// A struck tone decaying with time constant tau: 20 dB down after tau · ln 10; at the end of a
// hold of H seconds it is 8.69 · H / tau dB under its peak (read over the last 100 ms: 50 ms less;
// the envelope's 20 ms window reads a falling level 20 ms late).
TEST(Figures, DecayAndHeldEndOfAStruckTone)
{
    for (double tau : {0.3, 0.8})
    {
        const double on = 0.1, hold = 3.0, off = on + hold, end = off + 1.0;
        auto env = [&](double t)
        { return t < on ? 0.0 : 0.8 * std::exp(-(t - on) / tau) * (t < off ? 1.0 : std::exp(-(t - off) / 0.05)); };
        const auto f = measure(tone(end, env), heldNote(on, off, end));
        EXPECT_NEAR(f.decay, tau * std::log(10.0), 0.02 + kResolution) << tau;
        EXPECT_FALSE(f.decayCapped);
        EXPECT_NEAR(f.holdEnd, -8.686 * (hold - 0.05 - 0.02) / tau, 0.1) << tau;
        EXPECT_LT(f.attack, 0.002);
    }
}

// A tremolo of depth m on a decaying note: the level in dB is the decay's straight line plus
// 20·log10(1 + m·sin), whose RMS is about 8.69 · m / sqrt(2); the decay itself adds nothing.
TEST(Figures, LevelModulationCountsTremoloNotDecay)
{
    struct Case
    {
        double depth, hz;
    } cases[] = {{0.0, 5.0}, {0.1, 5.0}, {0.3, 5.0}, {0.3, 7.0}};
    for (const auto& c : cases)
    {
        const double on = 0.1, off = 3.1, end = 3.5, depth = c.depth;
        auto env = [&](double t) {
            return t < on || t > off ? 0.0
                                     : 0.5 * std::exp(-(t - on) / 2.0) * (1.0 + depth * std::sin(kTwoPi * c.hz * t));
        };
        double expected = 0.0; // the exact RMS of 20·log10(1 + m·sin) over a cycle
        for (int i = 0; i < 1000; ++i)
        {
            const double v = 20.0 * std::log10(1.0 + depth * std::sin(kTwoPi * i / 1000.0));
            expected += v * v / 1000.0;
        }
        const auto f = measure(tone(end, env), heldNote(on, off, end));
        EXPECT_NEAR(f.wobble, std::sqrt(expected), 0.05 + 0.05 * std::sqrt(expected)) << depth << " at " << c.hz;
    }
}

// A 2 kHz partial over a 500 Hz one, its amplitude a swinging 0..1 at 5 Hz: the power centroid
// (500 + 2000·a²) / (1 + a²) moves between 500 and 1250 Hz, 1.3 octaves, about 0.4 octave RMS
// (a little less through 43 ms frames). Held still, it does not move.
TEST(Figures, BrightnessModulationFollowsAMovingCentroid)
{
    for (bool moving : {false, true})
    {
        const double on = 0.1, off = 3.1, end = 3.5;
        const int n = (int) (end * kRate);
        juce::AudioBuffer<float> b(2, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / kRate;
            const double a = moving ? 0.5 * (1.0 + std::sin(kTwoPi * 5.0 * t)) : 0.5;
            const double x =
                t < on || t > off ? 0.0 : 0.3 * (std::sin(kTwoPi * 500.0 * t) + a * std::sin(kTwoPi * 2000.0 * t));
            b.setSample(0, i, (float) x);
            b.setSample(1, i, (float) x);
        }
        const auto f = measure(b, heldNote(on, off, end));
        if (moving)
        {
            EXPECT_GT(f.brightnessMod, 0.25);
            EXPECT_LT(f.brightnessMod, 0.5);
        }
        else
            EXPECT_LT(f.brightnessMod, 0.02);
    }
}

// Blocks of 512: one NaN, one sample at the ceiling, silence while the key is down. A sample just
// under the ceiling is no clip but is in the soft clipper, as is the one at the ceiling; one just
// under the knee is neither.
TEST(Figures, BlockFlagsCountNonFiniteClippedAndSilentBlocks)
{
    const double end = 2.0;
    auto b = tone(end, [](double t) { return t < 1.0 ? 0.3 : 0.0; }); // the key is held until 1.5 s
    b.setSample(0, 512 * 10 + 7, std::numeric_limits<float>::quiet_NaN());
    b.setSample(1, 512 * 20 + 3, 0.999f);
    b.setSample(1, 512 * 30 + 3, -0.9989f);
    b.setSample(0, 512 * 40 + 9, 0.9439f);
    const auto f = measure(b, heldNote(0.0, 1.5, end));
    EXPECT_EQ(f.nonFiniteBlocks, 1);
    EXPECT_EQ(f.clippedBlocks, 1);
    EXPECT_EQ(f.kneeBlocks, 2);
    // Blocks wholly inside 1.0 .. 1.5 s: from sample 48000 to 72000.
    EXPECT_EQ(f.silentBlocks, 72000 / 512 - (48000 + 511) / 512);
    EXPECT_NEAR(f.samplePeak, 0.999, 1.0e-6);
}

TEST(Figures, CorrelationOfSameOppositeAndUnrelatedSides)
{
    auto b = tone(1.0, [](double) { return 0.5; });
    EXPECT_NEAR(correlationOf(b, 0, b.getNumSamples()), 1.0, 1.0e-9);
    b.applyGain(1, 0, b.getNumSamples(), -1.0f);
    EXPECT_NEAR(correlationOf(b, 0, b.getNumSamples()), -1.0, 1.0e-9);
    juce::Random random(7);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i, random.nextFloat() - 0.5f);
    // Independent noise: the estimate's spread is 1/sqrt(48000) = 0.0046.
    EXPECT_NEAR(correlationOf(b, 0, b.getNumSamples()), 0.0, 0.025);
}

// Equal power at 200 Hz and 2 kHz puts the centroid half way, at 1.1 kHz.
TEST(Figures, CentroidIsThePowerWeightedMeanFrequency)
{
    const int n = 48000;
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kRate;
        const auto x = (float) (0.3 * std::sin(kTwoPi * 200.0 * t) + 0.3 * std::sin(kTwoPi * 2000.0 * t));
        b.setSample(0, i, x);
        b.setSample(1, i, x);
    }
    EXPECT_NEAR(centroidOf(powerSpectrum(b, 0, n, 12), kRate), 1100.0, 15.0);
}

// Arpeggio-like steps every 125 ms: struck notes, and legato pitch changes at constant level.
TEST(Figures, OnsetsOfRegularStepsAreFoundAtTheirInterval)
{
    const double step = 0.125;
    const int steps = 16;
    const double pitches[] = {261.63, 329.63, 392.0};
    for (bool legato : {false, true})
    {
        const int n = (int) ((steps * step + 0.3) * kRate);
        juce::AudioBuffer<float> b(2, n);
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / kRate - 0.1;
            const int k = t < 0.0 ? -1 : (int) (t / step);
            const double hz = k < 0 ? 0.0 : pitches[std::min(k, steps - 1) % 3];
            // The last note fades out (no click at the end).
            const double fade = k >= steps ? std::exp(-(t - steps * step) / 0.03) : 1.0;
            const double struck = std::exp(-(t - std::min(k, steps - 1) * step) / 0.03);
            const double amp = k < 0 ? 0.0 : 0.3 * (legato ? fade : struck);
            phase += hz / kRate;
            const auto x = (float) (amp * std::sin(kTwoPi * phase));
            b.setSample(0, i, x);
            b.setSample(1, i, x);
        }
        const auto onsets = onsetTimes(b, 0, n, kRate);
        ASSERT_EQ(onsets.size(), (size_t) steps) << legato;
        for (size_t i = 1; i < onsets.size(); ++i)
            EXPECT_NEAR((onsets[i] - onsets[i - 1]) / kRate, step, 0.006) << legato << " " << i; // 2 frame hops
    }
}

// A triad of sines shows three notes; one note alone shows one.
TEST(Figures, ChordNotesHeardCountsTheFundamentalsThatSound)
{
    for (int heard : {3, 1})
    {
        Audition a;
        a.sampleRate = kRate;
        a.length = (int) (2.5 * kRate);
        for (int note : {60, 64, 67})
            a.notes.push_back({note, 100, 0, (int) (2.0 * kRate)});
        a.single = a.phrase = {a.length, a.length, {}};
        a.chord = {0, a.length, {0, 1, 2}};
        juce::AudioBuffer<float> b(2, a.length);
        b.clear();
        for (int i = 0; i < (int) (2.0 * kRate); ++i)
        {
            double x = 0.0;
            for (int note : heard == 3 ? std::vector<int>{60, 64, 67} : std::vector<int>{67})
                x += 0.2 * std::sin(kTwoPi * 440.0 * std::pow(2.0, (note - 69) / 12.0) * i / kRate);
            b.setSample(0, i, (float) x);
            b.setSample(1, i, (float) x);
        }
        EXPECT_EQ(measure(b, a).notesHeard, heard);
    }
}

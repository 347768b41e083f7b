#include "EngineTestKit.h"

#include "engine/Filter.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
const double kCentreSine = std::sqrt(0.5); // one centred sine unit at full level

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Level in dB of a sine voice at `note` through the main filter, against the unfiltered sine.
double voiceGainDb(int filterType, float res, float cutoff, float keyTrack, int note, bool formant = false)
{
    auto p = measuringPatch({plainLayer(kSine)});
    p->filterType = filterType;
    p->keyTrack = keyTrack;
    p->formant = formant;
    Knobs k = openKnobs();
    k.cutoff = cutoff;
    k.res = res;
    auto e = makeEngine(p, k);
    noteOn(*e, note);
    // A Q of 10 rings for Q / (π f): 0.11 s at 29 Hz; the measurement starts well after.
    const auto cap = renderVoices(*e, samples(1.6));
    return decibels(toneAmplitude(cap.left, noteHz(note), kRate, samples(1.0), samples(0.5)) / kCentreSine);
}

// Analog second-order low-pass magnitude at frequency ratio r = f / f0.
double lowPassGain(double r, double q)
{
    return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
}

TEST(MainFilter, GainAtCutoffFollowsResonance)
{
    // At its corner a Cookbook low- or high-pass has gain Q, so the two stages give
    // 20·res + 4·res dB; the band-passes peak at 0 dB whatever the resonance.
    struct Case
    {
        const char* name;
        int type;
        float res;
        int note;
        double expectedDb;
    };
    const Case cases[] = {
        {"low-pass, res 0", 0, 0.0f, 69, 0.0},
        {"low-pass, res 0.5", 0, 0.5f, 69, 12.0},
        {"low-pass, res 1", 0, 1.0f, 69, 24.0},
        {"high-pass, res 0.25", 2, 0.25f, 69, 6.0},
        {"high-pass, res 1", 2, 1.0f, 69, 24.0},
        {"band-pass, res 0", 1, 0.0f, 69, 0.0},
        {"band-pass, res 1", 1, 1.0f, 69, 0.0},
        {"unknown type plays low-pass", 7, 1.0f, 69, 24.0},
        {"low-pass at 29 Hz, below the knob's range", 0, 1.0f, 22, 24.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(voiceGainDb(c.type, c.res, (float) noteHz(c.note), 0.0f, c.note), c.expectedDb, 0.1) << c.name;
}

TEST(MainFilter, KeyTrackingMovesTheCutoffWithTheNote)
{
    // Cutoff knob at middle C: with full tracking the C an octave up finds the resonance peak at
    // its own pitch; without tracking it lies an octave above the corner of both stages.
    const float middleC = 261.63f;
    EXPECT_NEAR(voiceGainDb(0, 1.0f, middleC, 1.0f, 72), 24.0, 0.1);
    const double untracked = decibels(lowPassGain(2.0, 10.0) * lowPassGain(2.0, std::pow(10.0, 0.2)));
    EXPECT_NEAR(voiceGainDb(0, 1.0f, middleC, 0.0f, 72), untracked, 0.2);
}

TEST(MainFilter, CutoffArithmeticClampsKeyedAndEnvelopedValues)
{
    struct Case
    {
        float keyed, envelopeOctaves, cents, expectedHz;
    };
    const Case cases[] = {
        {30.0f, 0.0f, 0.0f, 30.0f},       // the knob's minimum passes unchanged
        {5.0f, 0.0f, 0.0f, 20.0f},        // key-tracked cutoff held at 20 Hz …
        {30000.0f, 0.0f, 0.0f, 19000.0f}, // … and 19 kHz
        {1000.0f, 7.0f, 0.0f, 19000.0f},  // so is the envelope's sweep
        {1000.0f, -7.0f, 0.0f, 20.0f},
        {1000.0f, 0.0f, -1500.0f, 1000.0f * std::exp2(-1.25f)}, // LFO and aftertouch act after the clamp
        {20.0f, 0.0f, -1500.0f, 20.0f * std::exp2(-1.25f)},
        {19000.0f, 0.0f, 2700.0f, 19000.0f * std::exp2(2.25f)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(mainCutoff(c.keyed, c.envelopeOctaves, c.cents), c.expectedHz, c.expectedHz * 1e-5f)
            << c.keyed << " Hz, " << c.envelopeOctaves << " oct, " << c.cents << " cents";
}

TEST(MainFilter, CornerIsHeldBetweenTenHertzAndJustBelowNyquist)
{
    const FilterShape shape = FilterShape::make(0, 0.5f);
    juce::Random random(7);
    std::vector<float> noise(4096);
    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;
    auto filtered = [&](float fc)
    {
        Biquad s1, s2;
        setMainFilter(s1, s2, shape, fc, (float) kRate);
        std::vector<float> y;
        for (const float x : noise)
            y.push_back(s2.stepL(s1.stepL(x)));
        return y;
    };

    EXPECT_EQ(filtered(3.0f), filtered(10.0f));
    EXPECT_NE(filtered(12.0f), filtered(10.0f));
    const float top = 0.4995f * (float) kRate;
    EXPECT_EQ(filtered(90000.0f), filtered(top));
    EXPECT_NE(filtered(20000.0f), filtered(top));
    for (const float y : filtered(90000.0f))
        EXPECT_LT(std::abs(y), 8.0f); // stable at the top
}

TEST(MainFilter, SectionsMatchTheCookbookFromCornerToCorner)
{
    // Every response, resonance and rate, at corners from 10 Hz to just under Nyquist: the
    // sections' float coefficients stay within a few float steps of the Cookbook's worked in double.
    for (const float rate : {44100.0f, 48000.0f, 96000.0f})
        for (const int type : {0, 1, 2})
            for (const float res : {0.0f, 0.5f, 1.0f})
            {
                const FilterShape shape = FilterShape::make(type, res);
                for (int i = 0; i <= 400; ++i)
                {
                    const double top = 0.4995 * rate;
                    const float fc = (float) (10.0 * std::pow(top / 10.0, i / 400.0));
                    Biquad stages[2];
                    setMainFilter(stages[0], stages[1], shape, fc, rate);
                    for (int s = 0; s < 2; ++s)
                    {
                        const double divisor = s == 0 ? shape.divisor1 : shape.divisor2;
                        const double f = std::min((double) fc, top);
                        BiquadD reference;
                        if (type == 1)
                            reference.setBandPass(f, rate, divisor);
                        else if (type == 2)
                            reference.setHighPass(f, rate, divisor);
                        else
                            reference.setLowPass(f, rate, divisor);
                        const double got[] = {stages[s].b0, stages[s].b1, stages[s].b2, stages[s].a1, stages[s].a2};
                        const double want[] = {reference.b0, reference.b1, reference.b2, reference.a1, reference.a2};
                        for (int c = 0; c < 5; ++c)
                            ASSERT_NEAR(got[c], want[c], 2.5e-7 * std::abs(want[c]) + 1e-12)
                                << "type " << type << ", res " << res << ", " << fc << " Hz at " << rate << ", stage "
                                << s + 1 << ", coefficient " << c;
                    }
                }
            }
}

TEST(FormantBank, EmphasisesItsVowelPeaks)
{
    // 740 Hz sits on the 730 Hz band (gain 3.2, 10 Hz off its peak of width 730 / 9 Hz); 1568 Hz
    // falls between the bands, where only their skirts reach (about 0.3 together).
    const double peak = voiceGainDb(0, 0.0f, 16000.0f, 0.0f, 78, true);
    const double valley = voiceGainDb(0, 0.0f, 16000.0f, 0.0f, 91, true);
    EXPECT_NEAR(peak, decibels(3.1), 0.5);
    EXPECT_LT(valley, decibels(0.5));
}
} // namespace
} // namespace tarvex::test

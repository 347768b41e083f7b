#include "EngineTestKit.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
// At 44 kHz the A at 1760 Hz lasts exactly 25 samples, so a one-cycle demodulation reads the
// amplitude envelope without ripple.
constexpr double kRate = 44000.0;
constexpr int kNote = 93, kPeriod = 25;
struct Played
{
    std::vector<double> env;
    std::unique_ptr<Engine> engine;
};

Played play(const Knobs& knobs, double seconds, float keyDecay = 0.0f, double releaseAt = -1.0)
{
    auto p = measuringPatch({plainLayer(kSine)});
    p->keyDecay = keyDecay;
    Played out;
    out.engine = makeEngine(p, knobs, kRate);
    noteOn(*out.engine, kNote);
    Capture all;
    const int total = (int) std::lround(seconds * kRate);
    const int offAt = releaseAt < 0 ? total : (int) std::lround(releaseAt * kRate);
    auto first = renderVoices(*out.engine, offAt);
    if (offAt < total)
    {
        noteOff(*out.engine, kNote);
        auto rest = renderVoices(*out.engine, total - offAt);
        first.left.insert(first.left.end(), rest.left.begin(), rest.left.end());
    }
    out.env = envelopeOf(first.left, kPeriod);
    return out;
}

TEST(AmplitudeEnvelope, AttackIsALinearRampOfTheKnobTimeAtLeastTwoMilliseconds)
{
    struct Case
    {
        float knob;
        double seconds;
    };
    for (const Case c : {Case{0.001f, 0.002}, Case{0.002f, 0.002}, Case{0.05f, 0.05}, Case{0.3f, 0.3}})
    {
        Knobs k = openKnobs();
        k.a = c.knob;
        auto played = play(k, c.seconds + 0.05);
        const double full = played.env[played.env.size() - kPeriod]; // sustain 1
        for (auto& x : played.env)
            x /= full;
        const double t10 = firstCrossing(played.env, 0.1) / kRate, t50 = firstCrossing(played.env, 0.5) / kRate,
                     t90 = firstCrossing(played.env, 0.9) / kRate;
        // A ramp of T seconds crosses 10 % and 90 % 0.8·T apart and is half-way at T / 2; the
        // one-cycle demodulation blurs each crossing by a sample or two.
        const double tolerance = 3.0 / kRate + 0.01 * c.seconds;
        EXPECT_NEAR((t90 - t10) / 0.8, c.seconds, tolerance) << c.knob;
        EXPECT_NEAR(t50, c.seconds / 2.0, tolerance) << c.knob;
    }
}

TEST(AmplitudeEnvelope, DecayFallsToSustainWithAThirdOfTheKnobTime)
{
    // keyDecay 1 at A6 (33 semitones above middle C) shortens the time by 2^(−33/12).
    struct Case
    {
        float keyDecay;
        double tau;
    };
    for (const Case c : {Case{0.0f, 0.6 / 3.0}, Case{1.0f, 0.6 * std::exp2(-33.0 / 12.0) / 3.0}})
    {
        Knobs k = openKnobs();
        k.s = 0.5f;
        k.d = 0.6f;
        auto played = play(k, 0.002 + 10.0 * c.tau, c.keyDecay);
        // Level relative to the fall: 1 at the end of the attack, 0 at sustain.
        const double peak = *std::max_element(played.env.begin(), played.env.end());
        const double sustain = played.env[played.env.size() - kPeriod];
        // The one-cycle demodulation rounds off the peak by about (1 − s) · 12 samples / τ / 2.
        EXPECT_NEAR(sustain / peak, 0.5, 0.005);
        for (auto& x : played.env)
            x = (x - sustain) / (peak - sustain);
        const double t = firstFall(played.env, std::exp(-1.0)) / kRate;
        EXPECT_NEAR(t, 0.002 + c.tau, 3.0 / kRate + 0.01 * c.tau) << c.keyDecay;
    }
}

TEST(AmplitudeEnvelope, ReleaseTakesAQuarterOfTheKnobScaledByKey)
{
    // τ = max(0.25 · clamp(keyTime, 0.35, 1.5) · r, 4 ms); the slot frees 1.7 · v + 60 ms after
    // the note-off.
    struct Case
    {
        float keyDecay, release;
        double keyTime;
    };
    const Case cases[] = {
        {0.0f, 0.4f, 1.0},
        {0.25f, 0.4f, std::exp2(-0.25 * 33.0 / 12.0)},
        {1.0f, 0.4f, 0.35}, // 2^(−33/12) = 0.149 is held at 0.35
        {0.0f, 0.01f, 1.0}, // 2.5 ms is held at 4 ms
    };
    for (const auto& c : cases)
    {
        Knobs k = openKnobs();
        k.r = c.release;
        const double offAt = 0.1;
        const double v = c.keyTime * c.release, tau = std::max(0.25 * v, 0.004), freeAfter = 1.7 * v + 0.06;
        const auto played = play(k, offAt + freeAfter - 0.002, c.keyDecay, offAt);

        const size_t off = (size_t) (offAt * kRate);
        const double held = played.env[off - kPeriod];
        const double t = firstFall(played.env, held * std::exp(-1.0), off) / kRate - offAt;
        EXPECT_NEAR(t, tau, 3.0 / kRate + 0.01 * tau) << c.keyDecay << ", " << c.release;
        EXPECT_EQ(activeVoices(*played.engine), 1) << "still fading 2 ms before it frees";
        renderVoices(*played.engine, 176);
        EXPECT_EQ(activeVoices(*played.engine), 0) << "freed 2 ms after";
    }
}
} // namespace
} // namespace tarvex::test

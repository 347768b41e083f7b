#include "EngineTestKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kCall = 512;

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

/** One effect setting that a sound change moves, and how the new sound sets it. */
struct GlideCase
{
    const char* name;
    std::function<void(Patch&, Knobs&)> before, after;
};

/** A chord of three sines, the same in every run: only the effects differ. */
std::shared_ptr<Patch> chordPatch()
{
    auto p = measuringPatch({plainLayer(kSine)});
    p->delayFeedback = 0.0f;
    return p;
}

Knobs quietKnobs()
{
    Knobs k = openKnobs();
    k.drive = 0.0f;
    k.reverb = 0.0f;
    k.vol = 0.5f;
    return k;
}

/** Output of the chord held for 2 s with the settings of `first`, then, at a sound change, of
    `second` (or the same sound on), for 1 s more. */
std::vector<float> holdChord(const GlideCase& c, bool changeAtTwoSeconds, bool startWithSecond)
{
    auto patch = chordPatch();
    Knobs knobs = quietKnobs();
    (startWithSecond ? c.after : c.before)(*patch, knobs);
    auto e = makeEngine(patch, knobs, kRate, kCall);
    for (const int n : {48, 52, 55})
        noteOn(*e, n, 80);
    Capture cap = renderVoices(*e, samples(2.0) / kCall * kCall, kCall);
    if (changeAtTwoSeconds)
    {
        auto next = chordPatch();
        Knobs nextKnobs = quietKnobs();
        c.after(*next, nextKnobs);
        e->patches.publish(next);
        e->takePendingPatch();
        e->knobs = nextKnobs;
    }
    const Capture rest = renderVoices(*e, samples(1.0), kCall);
    cap.outLeft.insert(cap.outLeft.end(), rest.outLeft.begin(), rest.outLeft.end());
    return cap.outLeft;
}

/** The sharpest corner in x[from, to): the largest second difference. */
double sharpest(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t n = from; n < to; ++n)
        m = std::max(m, (double) std::abs(x[n] - 2.0f * x[n - 1] + x[n - 2]));
    return m;
}

class EffectGlide : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P(EffectGlide, SettingMovedByASoundChangeNeverSteps)
{
    // While a setting glides, the output moves from what the old setting gives (a) to what the new
    // one gives (b): y = a + w·(b − a), the share w rising by at most c = 1 − e^(−1 / (30 ms · rate))
    // per sample (the fastest smoother; the echo's crossfade is slower), its rise bending by at
    // most c once, where the glide starts. So the second difference stays within
    // max(|Δ²a|, |Δ²b|) + 2c·max|Δ(b − a)| + c·max|b − a|, a quarter more for the drive's curve
    // and the echo's small pitch bend. A setting that steps at a call boundary leaves a corner of
    // about the step times the level instead.
    const GlideCase c = GetParam();
    const auto a = holdChord(c, false, false), b = holdChord(c, false, true), glided = holdChord(c, true, false);
    const size_t from = (size_t) (samples(2.0) / kCall * kCall), to = from + (size_t) samples(1.0);
    std::vector<float> d(a.size());
    for (size_t n = 0; n < d.size(); ++n)
        d[n] = b[n] - a[n];
    double slope = 0.0, level = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        slope = std::max(slope, (double) std::abs(d[n] - d[n - 1]));
        level = std::max(level, (double) std::abs(d[n]));
    }
    const double coefficient = 1.0 - std::exp(-1.0 / (0.03 * kRate));
    const double bound =
        1.25 * std::max(sharpest(a, from, to), sharpest(b, from, to)) + 2.0 * coefficient * slope + coefficient * level;
    ASSERT_GT(level, 0.01) << "the setting must change what sounds";
    EXPECT_LE(sharpest(glided, from, to), bound);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EffectGlide,
    ::testing::Values(GlideCase{"drive", [](Patch&, Knobs&) {}, [](Patch&, Knobs& k) { k.drive = 1.0f; }},
                      GlideCase{"chorus", [](Patch&, Knobs&) {}, [](Patch&, Knobs& k) { k.chorus = 1.0f; }},
                      GlideCase{"echo", [](Patch&, Knobs&) {}, [](Patch&, Knobs& k) { k.delay = 1.0f; }},
                      GlideCase{"echoTimeNudged", [](Patch&, Knobs& k) { k.delay = 0.8f; },
                                [](Patch& p, Knobs& k)
                                {
                                    k.delay = 0.8f;
                                    p.delayTime = 0.3765f;
                                }},
                      GlideCase{"echoTimeJump", [](Patch&, Knobs& k) { k.delay = 0.8f; },
                                [](Patch& p, Knobs& k)
                                {
                                    k.delay = 0.8f;
                                    p.delayTime = 0.5f;
                                }},
                      GlideCase{"echoFeedback", [](Patch&, Knobs& k) { k.delay = 0.8f; },
                                [](Patch& p, Knobs& k)
                                {
                                    k.delay = 0.8f;
                                    p.delayFeedback = 0.8f;
                                }},
                      GlideCase{"reverb", [](Patch&, Knobs&) {}, [](Patch&, Knobs& k) { k.reverb = 1.0f; }},
                      GlideCase{"volume", [](Patch&, Knobs& k) { k.vol = 0.3f; },
                                [](Patch&, Knobs& k) { k.vol = 1.0f; }},
                      GlideCase{"shimmer", [](Patch&, Knobs& k) { k.reverb = 0.6f; },
                                [](Patch& p, Knobs& k)
                                {
                                    k.reverb = 0.6f;
                                    p.shimmer = 0.8f;
                                }},
                      GlideCase{"eqOn", [](Patch&, Knobs& k) { k.eqLowG = 12.0f; },
                                [](Patch&, Knobs& k)
                                {
                                    k.eqLowG = 12.0f;
                                    k.eqOn = 1.0f;
                                }},
                      GlideCase{"eqGain",
                                [](Patch&, Knobs& k)
                                {
                                    k.eqOn = 1.0f;
                                    k.eqLmF = 160.0f;
                                    k.eqLmG = -12.0f;
                                },
                                [](Patch&, Knobs& k)
                                {
                                    k.eqOn = 1.0f;
                                    k.eqLmF = 160.0f;
                                    k.eqLmG = 12.0f;
                                }},
                      GlideCase{"eqFrequency",
                                [](Patch&, Knobs& k)
                                {
                                    k.eqOn = 1.0f;
                                    k.eqLmF = 120.0f;
                                    k.eqLmG = 12.0f;
                                },
                                [](Patch&, Knobs& k)
                                {
                                    k.eqOn = 1.0f;
                                    k.eqLmF = 2000.0f;
                                    k.eqLmG = 12.0f;
                                }},
                      GlideCase{"eqShelves",
                                [](Patch&, Knobs& k)
                                {
                                    k.eqOn = 1.0f;
                                    k.eqLowF = 120.0f;
                                    k.eqLowG = 3.0f;
                                    k.eqHiF = 6000.0f;
                                    k.eqHiG = -6.0f;
                                },
                                [](Patch&, Knobs& k) { k.eqOn = 1.0f; }}),
    [](const auto& test) { return std::string(test.param.name); });
} // namespace
} // namespace tarvex::test

// The chorus and the echo at rest: moving a unit on over silence (rest) must leave it exactly
// where processing the same silence would, whatever the length of the rest, so that a resting
// engine sounds the same as a running one when sound returns.

#include "engine/Chorus.h"
#include "engine/Echo.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace
{
using tarvex::CallGlide;
using tarvex::Chorus;
using tarvex::Echo;

constexpr double kRate = 48000.0;

std::vector<float> burst(int n, int seed)
{
    juce::Random random(seed);
    std::vector<float> x((size_t) n);
    for (auto& v : x)
        v = 0.5f * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

// Rests shorter than a call, around the chorus line's length (2884 samples at 48 kHz) and longer
// than the echo line (100804 samples).
constexpr int kRests[] = {1, 37, 2883, 2885, 150001};

/** Plays the chorus: depth gliding from `from` to `to` over the samples, in place. */
void play(Chorus& chorus, std::vector<float>& left, std::vector<float>& right, float from, float to)
{
    CallGlide depth{from, to, 0.001f};
    chorus.process(left.data(), right.data(), (int) left.size(), depth);
}

TEST(EffectUnitRest, ChorusRestLeavesItWhereRunningSilenceWould)
{
    juce::ScopedNoDenormals noDenormals;
    for (const int rest : kRests)
    {
        SCOPED_TRACE("rest " + std::to_string(rest));
        Chorus running, resting;
        for (Chorus* c : {&running, &resting})
        {
            c->prepare(kRate);
            auto l = burst(700, 1), r = burst(700, 2);
            play(*c, l, r, 0.0f, 0.8f);
            std::vector<float> quiet(3000, 0.0f), quietR(3000, 0.0f); // longer than the line
            play(*c, quiet, quietR, 0.8f, 0.8f);
            ASSERT_TRUE(c->isSilent());
        }
        std::vector<float> silenceL((size_t) rest, 0.0f), silenceR((size_t) rest, 0.0f);
        play(running, silenceL, silenceR, 0.8f, 0.8f);
        resting.rest(rest);

        auto aL = burst(5000, 3), aR = burst(5000, 4), bL = aL, bR = aR;
        play(running, aL, aR, 0.8f, 0.2f);
        play(resting, bL, bR, 0.8f, 0.2f);
        for (size_t k = 0; k < aL.size(); ++k)
        {
            ASSERT_EQ(aL[k], bL[k]) << "sample " << k;
            ASSERT_EQ(aR[k], bR[k]) << "sample " << k;
        }
    }
}

/** Echoes the input through echo and returns the taps, left then right. */
std::vector<float> echoOf(Echo& echo, const std::vector<float>& inL, const std::vector<float>& inR, float level)
{
    const int n = (int) inL.size();
    std::vector<float> taps(2 * (size_t) n);
    Echo::Glides glides{CallGlide::steady(level), CallGlide::steady(0.5f), CallGlide::steady(0.25f)};
    echo.process(inL.data(), inR.data(), taps.data(), taps.data() + n, n, glides);
    return taps;
}

TEST(EffectUnitRest, EchoRestLeavesItWhereRunningSilenceWouldWithAFadeUnderWay)
{
    juce::ScopedNoDenormals noDenormals;
    for (const int rest : kRests)
    {
        SCOPED_TRACE("rest " + std::to_string(rest));
        Echo running, resting;
        for (Echo* e : {&running, &resting})
        {
            e->prepare(kRate);
            echoOf(*e, burst(700, 1), burst(700, 2), 0.7f);
            // Until the feedback (half per round trip of 0.5 s) has died away and both lines hold only
            // zeros: some 70 s.
            const std::vector<float> quiet(4800, 0.0f);
            for (int call = 0; call < 2000 && ! e->isSilent(); ++call)
                echoOf(*e, quiet, quiet, 0.7f);
            ASSERT_TRUE(e->isSilent());
            e->startCrossfade(0.1f); // 2400 samples of fade, some of them left after the shorter rests
        }
        const std::vector<float> silence((size_t) rest, 0.0f);
        echoOf(running, silence, silence, 0.7f);
        resting.rest(rest);
        EXPECT_EQ(resting.fadeLeft, running.fadeLeft);

        const auto inL = burst(30000, 3), inR = burst(30000, 4);
        const auto a = echoOf(running, inL, inR, 0.7f), b = echoOf(resting, inL, inR, 0.7f);
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ(a[k], b[k]) << "tap " << k;
    }
}
} // namespace

// The touch figures: brightness and control changes on signals whose answers follow from the math,
// and a held organ through the instrument, where velocity barely counts and the controls must arrive.

#include "Touch.h"
#include "Report.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvex::report;
using namespace tarvex::report::test;

// The first difference of a sine of frequency f is a sine 2·sin(π·f/sr) times as large, at any level.
TEST(Touch, BrightnessOfASineFollowsItsFrequencyNotItsLevel)
{
    for (double hz : {100.0, 1000.0, 5000.0})
        for (double level : {0.5, 0.005})
        {
            const auto b = signal([&](double t) { return level * std::sin(kTwoPi * hz * t); });
            EXPECT_NEAR(brightnessOf(b, 0, b.getNumSamples()), 2.0 * std::sin(kTwoPi / 2.0 * hz / kRate),
                        1.0e-3 * hz / kRate + 1.0e-6)
                << hz << " Hz at " << level;
        }
    EXPECT_EQ(brightnessOf(signal([](double) { return 0.0; }), 0, (int) kRate), 0.0);
}

// A gain of g dB changes the level by g, the brightness not at all, and leaves a difference of
// 20·log10|10^(g/20) − 1| under the sound. Vibrato of depth d cents at 5.3 Hz is a phase swing of
// β = (2^(d/1200) − 1)·f / 5.3 radians, leaving 10·log10(2·(1 − J0(β))). Nothing changed: −120.
TEST(Touch, ControlChangeIsWhatTheMoveAddedToTheSound)
{
    const double hz = 261.63;
    const auto untouched = signal([&](double t) { return 0.3 * std::sin(kTwoPi * hz * t); });
    const int n = untouched.getNumSamples();

    for (double gain : {1.0, 6.0, -3.0})
    {
        const auto touched =
            signal([&](double t) { return 0.3 * std::pow(10.0, gain / 20.0) * std::sin(kTwoPi * hz * t); });
        const auto r = compareControl(untouched, touched, 0, n);
        EXPECT_NEAR(r.levelDb, gain, 0.01) << gain;
        EXPECT_NEAR(r.brightnessPercent, 0.0, 0.01) << gain;
        EXPECT_NEAR(r.changeDb, 20.0 * std::log10(std::abs(std::pow(10.0, gain / 20.0) - 1.0)), 0.01) << gain;
    }

    for (double cents : {5.0, 40.0})
    {
        const double beta = (std::pow(2.0, cents / 1200.0) - 1.0) * hz / 5.3;
        const auto touched =
            signal([&](double t) { return 0.3 * std::sin(kTwoPi * hz * t - beta * std::cos(kTwoPi * 5.3 * t)); });
        // The swing starts at its extreme (−β·cos): measure whole vibrato cycles from a zero of it.
        const int from = (int) std::lround(kRate / 5.3 / 4.0), to = from + (int) std::lround(5.0 * kRate / 5.3);
        const auto r = compareControl(untouched, touched, from, to);
        EXPECT_NEAR(r.changeDb, 10.0 * std::log10(2.0 * (1.0 - std::cyl_bessel_j(0.0, beta))), 0.3) << cents;
        EXPECT_NEAR(r.levelDb, 0.0, 0.01) << cents;
        EXPECT_NEAR(r.brightnessPercent, 0.0, 0.2) << cents;
    }
    EXPECT_NEAR(compareControl(untouched, untouched, 0, n).changeDb, -120.0, 1.0e-9);
    // Five cents on middle C is where the rule starts to call a change heard.
    const double fiveCents = (std::pow(2.0, 5.0 / 1200.0) - 1.0) * hz / 5.3;
    EXPECT_NEAR(10.0 * std::log10(2.0 * (1.0 - std::cyl_bessel_j(0.0, fiveCents))), kAudibleChangeDb, 1.0);
}

// The organ's velocity scaling is 0.15: level × (1 − 0.15 + 0.15·v), 0.94 dB from velocity 40 to
// 127 before the output compressor, which can only make it smaller. The wheel's vibrato and
// aftertouch's vibrato and cutoff reach the held note through the processor.
TEST(Touch, HeldOrganBarelyAnswersVelocityAndHearsBothControls)
{
    const auto& lib = factoryLibrary();
    const int i = lib.indexOf("Gospel Drawbars");
    ASSERT_GE(i, 0);
    const auto t = measureTouch(i, makeAudition(lib.presets[(size_t) i], true), {});
    const double expected = 20.0 * std::log10(1.0 / (1.0 - 0.15 * (1.0 - kSoftVelocity / 127.0)));
    EXPECT_GT(t.velocityDb, 0.2);
    EXPECT_LT(t.velocityDb, expected + 0.2);
    EXPECT_TRUE(t.sustained);
    EXPECT_TRUE(isHeard(t.modWheel)) << t.modWheel.changeDb;
    EXPECT_TRUE(isHeard(t.aftertouch)) << t.aftertouch.changeDb;
    // Aftertouch opens the filter: the organ's 7 kHz low-pass moves up, so it brightens or stays.
    EXPECT_GE(t.aftertouch.brightnessPercent, -1.0);
}

/*
 * Checks that tempos are held between 20 and 400 BPM, with NaN counted as 20, and that the beat
 * calculations use the clamped value.
 */
#include "sound/Tempo.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvex
{
namespace
{
TEST(Tempo, RunsBetween20And400Bpm)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double bpm;
        double runsAt;
    };
    const Case cases[] = {
        {120.0, 120.0}, {20.0, 20.0}, {400.0, 400.0}, {19.99, 20.0}, {0.0, 20.0},  {-120.0, 20.0},
        {nan, 20.0},    {-inf, 20.0}, {400.5, 400.0}, {inf, 400.0},  {97.3, 97.3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM");
        EXPECT_EQ(tempo::clampedBpm(c.bpm), c.runsAt);
        EXPECT_EQ(tempo::beatsPerSecond(c.bpm), c.runsAt / 60.0);
        // A second at 48 kHz passes as many beats as beatsPerSecond says.
        EXPECT_DOUBLE_EQ(tempo::beatsOver(48000.0, c.bpm, 48000.0), c.runsAt / 60.0);
    }
    // Zero is raised to 20 BPM, and 20 / 60 is one third of a beat per second.
    EXPECT_EQ(tempo::beatsPerSecond(0.0), 1.0 / 3.0);
    // Compared exactly, so even the order of the arithmetic can matter.
    EXPECT_EQ(tempo::beatsOver(512, 120.0, 48000.0), 120.0 * 512 / 60.0 / 48000.0);
}
} // namespace
} // namespace tarvex

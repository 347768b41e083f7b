#include "sound/SpaceImpulse.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tarvex::test
{
namespace
{
double rms(const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt(sum / n);
}

// The reverb's colour and loudness are the response's spectrum in hertz: its power in octave
// bands, from both channels, zero-padded to a power of two. At every rate the room must have the
// 48 kHz room's spectrum (the bands are wide enough that the noise averages out to ±0.05 dB).
std::vector<double> octaveBandsDb(const juce::AudioBuffer<float>& r, double rate)
{
    int order = 1;
    while ((1 << order) < r.getNumSamples())
        ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<double> power((size_t) size / 2 + 1, 0.0);
    std::vector<float> buffer((size_t) size * 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        std::copy(r.getReadPointer(ch), r.getReadPointer(ch) + r.getNumSamples(), buffer.begin());
        fft.performRealOnlyForwardTransform(buffer.data(), true);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) buffer[2 * k] * buffer[2 * k] + (double) buffer[2 * k + 1] * buffer[2 * k + 1];
    }
    std::vector<double> bands;
    for (double centre = 125.0; centre <= 8000.0; centre *= 2.0)
    {
        const auto from = (size_t) (centre / std::sqrt(2.0) * size / rate),
                   to = (size_t) (centre * std::sqrt(2.0) * size / rate);
        double sum = 0.0;
        for (size_t k = from; k < to; ++k)
            sum += power[k];
        bands.push_back(10.0 * std::log10(sum / (double) (to - from)));
    }
    return bands;
}
} // namespace

struct RoomCase
{
    int space;
    float rate;
    int length;     // samples per channel: seconds × rate
    int silentHead; // the 18 ms before the first reflection
};

class SpaceImpulseTest : public testing::TestWithParam<RoomCase>
{
};

TEST_P(SpaceImpulseTest, RoomHasItsLengthAndAnEighteenMillisecondGap)
{
    const auto& c = GetParam();
    const auto response = makeSpaceImpulse(c.space, c.rate);
    ASSERT_EQ(response.getNumChannels(), 2);
    ASSERT_EQ(response.getNumSamples(), c.length);
    EXPECT_EQ(spaceLength(c.space, c.rate), c.length);
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = response.getReadPointer(ch);
        for (int i = 0; i < c.silentHead; ++i)
            ASSERT_EQ(x[i], 0.0f) << "channel " << ch << " sample " << i;
        EXPECT_NE(x[c.silentHead], 0.0f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, SpaceImpulseTest,
                         testing::Values(RoomCase{0, 48000.0f, 91200, 864}, RoomCase{1, 48000.0f, 172800, 864},
                                         RoomCase{2, 48000.0f, 360000, 864}, RoomCase{1, 44100.0f, 158760, 794},
                                         RoomCase{0, 96000.0f, 182400, 1728},
                                         RoomCase{-1, 48000.0f, 91200, 864},   // below the rooms: the small one
                                         RoomCase{5, 48000.0f, 360000, 864})); // above: the large one

TEST(SpaceImpulseTest, SameRoomAndRateGiveIdenticalResponses)
{
    const auto a = makeSpaceImpulse(1, 48000.0f), b = makeSpaceImpulse(1, 48000.0f);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * (size_t) a.getNumSamples()),
                  0);
}

TEST(SpaceImpulseTest, ChannelsAreUncorrelatedNoise)
{
    const auto r = makeSpaceImpulse(0, 48000.0f);
    const float *l = r.getReadPointer(0), *rr = r.getReadPointer(1);
    double lr = 0.0, ll = 0.0, rrs = 0.0;
    for (int i = 0; i < r.getNumSamples(); ++i)
    {
        lr += (double) l[i] * rr[i];
        ll += (double) l[i] * l[i];
        rrs += (double) rr[i] * rr[i];
    }
    EXPECT_LT(std::abs(lr) / std::sqrt(ll * rrs), 0.1); // a wide stereo room, not a mono one
}

TEST(SpaceImpulseTest, EveryRatePlaysTheRoomOf48Kilohertz)
{
    const auto reference = octaveBandsDb(makeSpaceImpulse(1, 48000.0f), 48000.0);
    for (float rate : {44100.0f, 96000.0f, 32000.0f})
    {
        const auto bands = octaveBandsDb(makeSpaceImpulse(1, rate), rate);
        for (size_t b = 0; b < bands.size(); ++b)
            EXPECT_NEAR(bands[b], reference[b], 0.2) << rate << " Hz, band at " << 125 * (1 << b) << " Hz";
    }
}

TEST(SpaceImpulseTest, TailDecaysAboutFiftySixDecibelsOverTheRoomLength)
{
    for (int space : {0, 2})
    {
        const float rate = 48000.0f, T = kSpaceSeconds[space];
        const auto r = makeSpaceImpulse(space, rate);
        // Two windows of the same width (4 % of the room), centred at 0.1 T and 0.9 T; the
        // envelope exp(−6.5 t / T) and the noise filter's gain (1 − c) / (1 + c), divided by the
        // compensation (1 − c) + 0.15, give the expected drop between them.
        const int width = (int) (0.04f * T * rate);
        auto levelAt = [&](double at)
        {
            const int start = (int) (at * T * rate) - width / 2;
            return std::hypot(rms(r.getReadPointer(0, start), width), rms(r.getReadPointer(1, start), width));
        };
        auto filterGain = [](double at)
        {
            const double c = at * 0.72 + 0.2;
            return std::sqrt((1 - c) / (1 + c)) / ((1 - c) + 0.15);
        };
        const double expectedDb = 20.0 * std::log10(std::exp(-6.5 * 0.8) * filterGain(0.9) / filterGain(0.1));
        EXPECT_NEAR(20.0 * std::log10(levelAt(0.9) / levelAt(0.1)), expectedDb, 0.5) << "room " << space;
    }
}
} // namespace tarvex::test

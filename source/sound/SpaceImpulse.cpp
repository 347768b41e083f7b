#include "sound/SpaceImpulse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tarvex
{
namespace
{
constexpr float kPreDelaySeconds = 0.018f;

/** 48-bit linear congruential white noise in −1..1; both channels of a room share one sequence. */
struct RoomNoise
{
    std::uint64_t state = 1234;

    float next()
    {
        state = state * 25214903917ull + 11ull;
        float u = (float) (std::uint32_t)(state >> 16) * 0x1p-32f;
        u = std::min(u, 0.99999988f); // the float just below 1: rounding must not reach 1
        return 2.0f * u - 1.0f;
    }
};

/** The room at kRoomRate: noise, pole and envelope step per sample. */
juce::AudioBuffer<float> generateRoom(int space)
{
    const float sampleRate = kRoomRate;
    const float T = kSpaceSeconds[clampSpace(space)];
    const int N = spaceLength(space, sampleRate);
    juce::AudioBuffer<float> response(2, N);

    RoomNoise noise;
    double energy = 0.0;
    for (int channel = 0; channel < 2; ++channel)
    {
        float* out = response.getWritePointer(channel);
        float y = 0.0f;
        for (int i = 0; i < N; ++i)
        {
            const float t = (float) i / sampleRate;
            if (t < kPreDelaySeconds) // the first reflections arrive after 18 ms
            {
                out[i] = 0.0f;
                continue;
            }
            const float c = std::min(t / T, 1.0f) * 0.72f + 0.2f;
            y = y * c + noise.next() * (1.0f - c);
            // Dividing by the pole's pass gain keeps the darkening tail from also getting quieter.
            out[i] = std::exp(-6.5f * t / T) * y / ((1.0f - c) + 0.15f);
            energy += (double) out[i] * (double) out[i];
        }
    }

    const double rms = std::sqrt(energy / (2.0 * N));
    const float gain = (float) ((1.0 / std::max(rms, 0.000125)) * 0.00125892519 * (44100.0 / sampleRate));
    response.applyGain(gain);
    return response;
}

/** sin(πu)/(πu) under a Blackman window reaching zero at |u| = kCrossings, tabulated at kSteps
    points per unit and read with linear interpolation (the table's error is below −100 dB). */
struct ResamplingKernel
{
    static constexpr int kCrossings = 16, kSteps = 512;
    std::vector<double> table;

    ResamplingKernel() : table((size_t) (kCrossings * kSteps + 2), 0.0)
    {
        constexpr double pi = juce::MathConstants<double>::pi;
        for (int i = 0; i <= kCrossings * kSteps; ++i)
        {
            const double u = (double) i / kSteps, w = u / kCrossings;
            const double sinc = i == 0 ? 1.0 : std::sin(pi * u) / (pi * u);
            table[(size_t) i] = sinc * (0.42 + 0.5 * std::cos(pi * w) + 0.08 * std::cos(2.0 * pi * w));
        }
    }

    double at(double u) const
    {
        const double x = std::abs(u) * kSteps;
        const int i = (int) x;
        return table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * (x - i);
    }
};

/** A response of rate `from` as it is at rate `to`: band-limited interpolation cut off 4 % below
    the lower of the two Nyquist frequencies, each sample scaled by from / to so that the
    response's spectrum keeps its level. Output m is centred on input m · from / to; for rates in
    whole hertz whose ratio reduces to p / q with p up to 1024 (every common rate: 44.1 kHz is
    147 / 160 of 48 kHz), the centres' fractions repeat every p outputs, so the weights of those p
    phases are worked out once and every output costs its multiply-adds alone. */
juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& in, double from, double to, int length)
{
    const ResamplingKernel kernel;
    const double step = from / to;                            // input samples per output sample
    const double band = 0.96 * std::min(1.0, to / from);      // the kernel's unit, in input samples: 1 / band
    const double reach = ResamplingKernel::kCrossings / band; // input samples on either side
    const double gain = band * step;
    const int taps = 2 * (int) std::ceil(reach) + 1;

    const bool whole = from == std::floor(from) && to == std::floor(to) && from >= 1.0 && to >= 1.0;
    const long long divisor = whole ? std::gcd((long long) from, (long long) to) : 1;
    const long long phases = whole && (long long) to / divisor <= 1024 ? (long long) to / divisor : 0;

    // The first input and the weights of output m, relative to the output's centre.
    std::vector<double> weights((size_t) (phases > 0 ? phases : 1) * (size_t) taps, 0.0);
    std::vector<int> firsts((size_t) (phases > 0 ? phases : 1), 0);
    auto weigh = [&](double centre, double* w)
    {
        const int first = (int) std::ceil(centre - reach);
        for (int j = 0; j < taps; ++j)
        {
            const double u = (centre - (first + j)) * band;
            w[j] = std::abs(u) <= ResamplingKernel::kCrossings ? kernel.at(u) * gain : 0.0;
        }
        return first;
    };
    for (long long r = 0; r < phases; ++r)
        firsts[(size_t) r] = weigh((double) r * step, weights.data() + r * taps);

    const int n = in.getNumSamples();
    juce::AudioBuffer<float> out(in.getNumChannels(), length);
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        const float* x = in.getReadPointer(ch);
        float* y = out.getWritePointer(ch);
        for (int m = 0; m < length; ++m)
        {
            int first;
            const double* w = weights.data();
            if (phases > 0)
            {
                const long long cycle = m / phases, r = m % phases;
                first = (int) (cycle * ((long long) from / divisor)) + firsts[(size_t) r];
                w += r * taps;
            }
            else
                first = weigh(m * step, weights.data());
            const int jFirst = std::max(0, -first), jLast = std::min(taps, n - first);
            double sum = 0.0;
            for (int j = jFirst; j < jLast; ++j)
                sum += x[first + j] * w[j];
            y[m] = (float) sum;
        }
    }
    return out;
}
} // namespace

int spaceLength(int space, float sampleRate)
{
    const float seconds = kSpaceSeconds[clampSpace(space)];
    return std::max(1, (int) (sampleRate * seconds));
}

juce::AudioBuffer<float> makeSpaceImpulse(int space, float sampleRate)
{
    if (sampleRate == kRoomRate)
        return generateRoom(space);
    auto response = resample(generateRoom(space), kRoomRate, sampleRate, spaceLength(space, sampleRate));
    // The reflections start after the pre-delay, as at the room's own rate: the kernel's reach
    // into it is cut (the convolver relies on that silence).
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        float* x = response.getWritePointer(ch);
        for (int i = 0; i < response.getNumSamples() && (float) i / sampleRate < kPreDelaySeconds; ++i)
            x[i] = 0.0f;
    }
    return response;
}
} // namespace tarvex

#include "sound/SpaceImpulse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvex
{
namespace
{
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
} // namespace

int spaceLength(int space, float sampleRate)
{
    const float seconds = kSpaceSeconds[clampSpace(space)];
    return std::max(1, (int) (sampleRate * seconds));
}

juce::AudioBuffer<float> makeSpaceImpulse(int space, float sampleRate)
{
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
            if (t < 0.018f) // the pre-delay: the first reflections arrive after 18 ms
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
} // namespace tarvex

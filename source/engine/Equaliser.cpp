#include "engine/Equaliser.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
void Equaliser::prepare(double rate)
{
    sampleRate = rate;
    onCoefficient = (float) (1.0 - std::exp(-1.0 / (0.03 * rate)));
    glideCoefficient = (float) (1.0 - std::exp(-32.0 / (0.03 * rate)));
    clear();
    eqCountdown = 0;
}

void Equaliser::clear()
{
    for (auto& band : eqBands)
        band.reset();
}

void Equaliser::setDirect(float on, const float* freqHz, const float* gainDb)
{
    eqOnS = on;
    for (int i = 0; i < 4; ++i)
    {
        eqFreqS[i] = freqHz[i];
        eqGainS[i] = gainDb[i];
    }
}

void Equaliser::glide(const float* freqHz, const float* gainDb)
{
    const float c = glideCoefficient;
    for (int i = 0; i < 4; ++i)
    {
        // Glide in the log-frequency domain so that a sweep sounds even across octaves.
        eqFreqS[i] *= std::pow(std::max(freqHz[i], 10.0f) / std::max(eqFreqS[i], 10.0f), c);
        eqGainS[i] += (gainDb[i] - eqGainS[i]) * c;
    }
    for (int i = 0; i < 4; ++i)
    {
        const double f = std::min(std::max((double) eqFreqS[i], 10.0), 0.45 * sampleRate);
        const double g = eqGainS[i];
        if (i == 0)
            eqBands[0].setLowShelf(f, sampleRate, 1.24, g);
        else if (i == 3)
            eqBands[3].setHighShelf(f, sampleRate, 1.24, g);
        else // the peaks narrow as their gain grows
            eqBands[(size_t) i].setPeaking(f, sampleRate, 2.0 * (0.55 + 0.07 * std::abs(g)), g);
    }
}
} // namespace tarvex

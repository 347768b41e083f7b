#include "engine/Compressor.h"

#include "engine/OnePole.h"
#include "engine/QuietCount.h"

#include <algorithm>

namespace tarvex
{
void Compressor::prepare(double sampleRate)
{
    const auto length = (size_t) std::max(1L, std::lround(0.006 * sampleRate));
    lookaheadL.assign(length, 0.0f);
    lookaheadR.assign(length, 0.0f);
    lookaheadPos = 0;
    limiterEnv = 0.0f;
    attackFactor = (float) onePoleDecay(0.006, sampleRate);
    releaseFactor = (float) onePoleDecay(0.2, sampleRate);
}

void Compressor::clear()
{
    std::fill(lookaheadL.begin(), lookaheadL.end(), 0.0f);
    std::fill(lookaheadR.begin(), lookaheadR.end(), 0.0f);
    limiterEnv = 0.0f;
}

bool Compressor::lookaheadIsSilent() const noexcept
{
    return spanIsZero(lookaheadL.data(), (int) lookaheadL.size()) &&
           spanIsZero(lookaheadR.data(), (int) lookaheadR.size());
}

void Compressor::rest(int numSamples) noexcept
{
    for (int k = 0; k < numSamples && limiterEnv != 0.0f; ++k)
        limiterEnv = detect(0.0f);
    lookaheadPos = (int) ((lookaheadPos + (int64_t) numSamples) % (int64_t) lookaheadL.size());
}
} // namespace tarvex

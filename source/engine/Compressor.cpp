#include "engine/Compressor.h"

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
    attackFactor = (float) std::exp(-1.0 / (0.006 * sampleRate));
    releaseFactor = (float) std::exp(-1.0 / (0.2 * sampleRate));
}

void Compressor::clear()
{
    std::fill(lookaheadL.begin(), lookaheadL.end(), 0.0f);
    std::fill(lookaheadR.begin(), lookaheadR.end(), 0.0f);
    limiterEnv = 0.0f;
}
} // namespace tarvex

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace tarvex::report::test
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

/** Two equal channels of x(t) for one second at kRate. */
inline juce::AudioBuffer<float> signal(const std::function<double(double)>& x)
{
    juce::AudioBuffer<float> b(2, (int) kRate);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i, (float) x(i / kRate));
    return b;
}
} // namespace tarvex::report::test

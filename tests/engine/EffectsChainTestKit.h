#pragma once

// A prepared effects chain driven the way the engine drives it (beginBlock, one smoothStep per
// sample, process), with knobs that leave every effect off, and the measurements the effects
// tests compare against the math.

#include "engine/EffectsChain.h"
#include "sound/KnobTable.h"
#include "sound/Patch.h"
#include "sound/SpaceImpulse.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tarvex::test
{
struct Stereo
{
    std::vector<float> left, right;
};

/** Samples of the compressor's look-ahead: everything reaches the output this much later. */
inline int lookaheadSamples(double rate)
{
    return (int) std::lround(0.006 * rate);
}

class ChainRig
{
public:
    explicit ChainRig(double rate = 48000.0, int block = 512, int space = 1) : sampleRate(rate), blockSize(block)
    {
        chain.setSpace(space);
        chain.prepare(rate, block);
        knobs.drive = 0.0f;
        knobs.chorus = 0.0f;
        knobs.delay = 0.0f;
        knobs.reverb = 0.0f;
        knobs.vol = 0.5f; // volume 1.3 × 0.25
        knobs.eqOn = 0.0f;
        patch.shimmer = 0.0f;
        patch.delayFeedback = 0.0f;
    }

    /** The volume factor the output stage applies after the compressor's gain. */
    float volume() const { return 1.3f * knobs.vol * knobs.vol; }

    /** Renders the voice sums through the chain in calls of at most callSize samples; returns
        whether the safety reset fired in any call. Runs with denormals flushed, as the host does. */
    bool render(const float* inL, const float* inR, float* outL, float* outR, int n, int callSize = 0)
    {
        juce::ScopedNoDenormals noDenormals;
        const int step = callSize > 0 ? callSize : blockSize;
        bool fired = false;
        for (int offset = 0; offset < n; offset += step)
        {
            const int count = std::min(step, n - offset);
            chain.beginBlock(knobs, patch, beatsPerSecond);
            for (int k = 0; k < count; ++k)
                chain.smoothStep();
            fired |= chain.process(inL + offset, inR + offset, outL + offset, outR + offset, count);
        }
        return fired;
    }

    Stereo render(const std::vector<float>& inL, const std::vector<float>& inR)
    {
        Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
        render(inL.data(), inR.data(), out.left.data(), out.right.data(), (int) inL.size());
        return out;
    }

    Stereo render(const std::vector<float>& mono) { return render(mono, mono); }

    Stereo renderSilence(int n) { return render(std::vector<float>((size_t) n, 0.0f)); }

    /** Renders silence until the convolution runs a response of the given length, then 100 ms
        more so that JUCE's crossfade to it has finished. False if it never arrives. */
    bool waitForResponse(int length)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (chain.activeResponseLength() != length)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            renderSilence(blockSize);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        renderSilence((int) (0.1 * sampleRate));
        return true;
    }

    EffectsChain chain;
    Knobs knobs;
    Patch patch;
    double beatsPerSecond = 2.0;
    double sampleRate;
    int blockSize;
};

/** Amplitude of the sinusoid at freq in x[0..n) (n covering whole periods), by quadrature. */
inline double sineAmplitude(const float* x, int n, double freq, double rate)
{
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 2.0 * M_PI * freq * i / rate;
        s += x[i] * std::sin(w);
        c += x[i] * std::cos(w);
    }
    return 2.0 * std::sqrt(s * s + c * c) / n;
}

inline std::vector<float> sine(double freq, double amplitude, int n, double rate)
{
    std::vector<float> x((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amplitude * std::sin(2.0 * M_PI * freq * i / rate));
    return x;
}

inline std::vector<float> noise(int n, float amplitude, int seed = 7)
{
    juce::Random random(seed);
    std::vector<float> x((size_t) n);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace tarvex::test

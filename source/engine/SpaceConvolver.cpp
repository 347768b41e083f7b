#include "engine/SpaceConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace tarvex
{
namespace
{
/** FFTW's planner is not thread-safe; every plan of ours is made and destroyed under this lock. */
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

int leadingSilence(const juce::AudioBuffer<float>& response)
{
    int silent = response.getNumSamples();
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        const float* x = response.getReadPointer(ch);
        int i = 0;
        while (i < silent && x[i] == 0.0f)
            ++i;
        silent = i;
    }
    return silent;
}
} // namespace

SpaceConvolver::SpaceConvolver(const juce::AudioBuffer<float>& response)
    : length(std::max(1, response.getNumSamples()))
{
    const int silence = leadingSilence(response);
    jassert(silence >= 16);
    P = 16;
    while (P * 2 <= std::min(silence, 4096))
        P *= 2;
    K = P + 1;
    const int tail = std::max(0, response.getNumSamples() - P); // the response from sample P on
    numParts = std::max(1, (tail + P - 1) / P);

    fftReal = fftwf_alloc_real((size_t) (2 * P));
    fftComplex = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) K));
    {
        const std::lock_guard<std::mutex> lock(plannerLock());
        forward = fftwf_plan_dft_r2c_1d(2 * P, fftReal, reinterpret_cast<fftwf_complex*>(fftComplex), FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(2 * P, reinterpret_cast<fftwf_complex*>(fftComplex), fftReal, FFTW_ESTIMATE);
    }

    const float scale = 1.0f / (float) (2 * P); // FFTW's inverse is unnormalised
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        c.history.assign((size_t) (2 * P), 0.0f);
        c.output.assign((size_t) P, 0.0f);
        c.filterRe.assign((size_t) (numParts * K), 0.0f);
        c.filterIm.assign((size_t) (numParts * K), 0.0f);
        c.inputRe.assign((size_t) (numParts * K), 0.0f);
        c.inputIm.assign((size_t) (numParts * K), 0.0f);
        c.accRe.assign((size_t) K, 0.0f);
        c.accIm.assign((size_t) K, 0.0f);

        const float* h = response.getReadPointer(std::min(ch, response.getNumChannels() - 1));
        for (int part = 0; part < numParts; ++part)
        {
            std::fill(fftReal, fftReal + 2 * P, 0.0f);
            const int from = P + part * P;
            const int count = std::clamp(response.getNumSamples() - from, 0, P);
            std::copy(h + from, h + from + count, fftReal);
            fftwf_execute(forward);
            for (int k = 0; k < K; ++k)
            {
                c.filterRe[(size_t) (part * K + k)] = fftComplex[2 * k] * scale;
                c.filterIm[(size_t) (part * K + k)] = fftComplex[2 * k + 1] * scale;
            }
        }
    }
}

SpaceConvolver::~SpaceConvolver()
{
    {
        const std::lock_guard<std::mutex> lock(plannerLock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    fftwf_free(fftReal);
    fftwf_free(fftComplex);
}

int SpaceConvolver::spreadTarget() const
{
    // Later partitions due by this point of the block: a share proportional to the samples in.
    return pos >= P ? numParts - 1 : (int) ((long long) (numParts - 1) * pos / P);
}

void SpaceConvolver::accumulate(Channel& c, int partition, int slot) const
{
    const float* __restrict hr = c.filterRe.data() + (size_t) partition * K;
    const float* __restrict hi = c.filterIm.data() + (size_t) partition * K;
    const float* __restrict xr = c.inputRe.data() + (size_t) slot * K;
    const float* __restrict xi = c.inputIm.data() + (size_t) slot * K;
    float* __restrict yr = c.accRe.data();
    float* __restrict yi = c.accIm.data();
    for (int k = 0; k < K; ++k)
    {
        yr[k] += hr[k] * xr[k] - hi[k] * xi[k];
        yi[k] += hr[k] * xi[k] + hi[k] * xr[k];
    }
}

void SpaceConvolver::finishBlock(Channel& c, int slot)
{
    std::copy(c.history.begin(), c.history.end(), fftReal);
    fftwf_execute(forward);
    float* xr = c.inputRe.data() + (size_t) slot * K;
    float* xi = c.inputIm.data() + (size_t) slot * K;
    for (int k = 0; k < K; ++k)
    {
        xr[k] = fftComplex[2 * k];
        xi[k] = fftComplex[2 * k + 1];
    }
    accumulate(c, 0, slot);
    for (int k = 0; k < K; ++k)
    {
        fftComplex[2 * k] = c.accRe[(size_t) k];
        fftComplex[2 * k + 1] = c.accIm[(size_t) k];
    }
    fftwf_execute(inverse);
    // Overlap-save: the second half of the circular result is the linear convolution.
    std::copy(fftReal + P, fftReal + 2 * P, c.output.begin());
    std::fill(c.accRe.begin(), c.accRe.end(), 0.0f);
    std::fill(c.accIm.begin(), c.accIm.end(), 0.0f);
    std::copy(c.history.begin() + P, c.history.end(), c.history.begin());
}

void SpaceConvolver::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples)
{
    const float* in[2] = { inL, inR };
    float* out[2] = { outL, outR };
    int offset = 0;
    while (offset < numSamples)
    {
        const int m = std::min(numSamples - offset, P - pos);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = channels[ch];
            std::copy(in[ch] + offset, in[ch] + offset + m, c.history.begin() + P + pos);
            std::copy(c.output.begin() + pos, c.output.begin() + pos + m, out[ch] + offset);
        }
        pos += m;
        offset += m;

        // Partition i pairs with the input block i blocks back: slot newest − (i − 1).
        const int target = spreadTarget();
        for (; done < target; ++done)
        {
            const int partition = done + 1;
            const int slot = (newest - done + numParts) % numParts;
            accumulate(channels[0], partition, slot);
            accumulate(channels[1], partition, slot);
        }

        if (pos == P)
        {
            newest = (newest + 1) % numParts;
            finishBlock(channels[0], newest);
            finishBlock(channels[1], newest);
            pos = 0;
            done = 0;
        }
    }
}

void SpaceConvolver::skipSilence(int numSamples)
{
    pos += numSamples;
    newest = (newest + pos / P) % numParts;
    pos %= P;
    done = spreadTarget();
}

void SpaceConvolver::reset()
{
    for (auto& c : channels)
    {
        std::fill(c.history.begin(), c.history.end(), 0.0f);
        std::fill(c.output.begin(), c.output.end(), 0.0f);
        std::fill(c.inputRe.begin(), c.inputRe.end(), 0.0f);
        std::fill(c.inputIm.begin(), c.inputIm.end(), 0.0f);
        std::fill(c.accRe.begin(), c.accRe.end(), 0.0f);
        std::fill(c.accIm.begin(), c.accIm.end(), 0.0f);
    }
    done = spreadTarget();
}
} // namespace tarvex

#include "engine/PartitionedResponse.h"

#include "engine/FftPlans.h"
#include "engine/StereoSpectra.h"

#include <fftw3.h>

#include <algorithm>

namespace tarvex
{
namespace
{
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

PartitionedResponse::PartitionedResponse(const juce::AudioBuffer<float>& response)
    : responseLength(std::max(1, response.getNumSamples()))
{
    const int silence = leadingSilence(response);
    jassert(silence >= 16);
    int P = 16;
    while (P * 2 <= std::min(silence, 4096))
        P *= 2;
    const int n = response.getNumSamples();
    // A later level pays off once the rest of the response carries a few of its partitions.
    int levels = 0;
    for (int size = 4 * P; levels < kLaterLevels && size <= kLongestPartition && n >= 5 * size; size *= 4)
        ++levels;
    build(earlyLevel, response, P, std::min(P, n), levels > 0 ? 8 * P : n);
    if (earlyLevel.parts == 0) // a response no longer than its partition: one silent partition
        build(earlyLevel, response, P, P, P + 1);
    for (int i = 0, size = 4 * P; i < levels; ++i, size *= 4)
        build(laterLevels[(size_t) i], response, size, 2 * size, i + 1 < levels ? 8 * size : n);
}

PartitionedResponse::~PartitionedResponse()
{
    for (Level* l : {&earlyLevel, &laterLevels[0], &laterLevels[1], &laterLevels[2]})
    {
        destroyFftPlan(l->forward);
        destroyFftPlan(l->inverse);
    }
}

void PartitionedResponse::build(Level& level, const juce::AudioBuffer<float>& response, int partition, int from, int to)
{
    level.size = partition;
    level.bins = partition + 1;
    level.offset = from;
    level.parts = to > from ? (to - from + partition - 1) / partition : 0;
    if (level.parts == 0)
        return;

    // The arrays the plans are made on; convolvers run them on their own arrays of the same kind.
    const int points = 2 * level.size;
    float* time = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) points));
    float* freq = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) points));
    const FftPlan there = planComplexFft(points, time, freq, FFTW_FORWARD);
    const FftPlan back = planComplexFft(points, freq, time, FFTW_BACKWARD);
    level.forward = there.plan;
    level.inverse = back.plan;
    level.shippedPlans = there.shipped && back.shipped;

    const size_t spectra = (size_t) level.parts * (size_t) level.bins;
    for (int ch = 0; ch < 2; ++ch)
    {
        level.filterRe[(size_t) ch].assign(spectra, 0.0f);
        level.filterIm[(size_t) ch].assign(spectra, 0.0f);
    }

    // The split spectra of response and input are twice their own and FFTW's inverse is
    // unnormalised: 1 / (2 · 2 · points) on the response gives the convolution itself.
    const float scale = 1.0f / (float) (4 * points);
    const float* h[2] = {response.getReadPointer(0),
                         response.getReadPointer(std::min(1, response.getNumChannels() - 1))};
    auto &re = level.filterRe, &im = level.filterIm;
    for (int part = 0; part < level.parts; ++part)
    {
        std::fill(time, time + 2 * points, 0.0f);
        const int start = from + part * level.size;
        const int count = std::clamp(std::min(to, response.getNumSamples()) - start, 0, level.size);
        joinComplex(h[0] + start, h[1] + start, time, count);
        fftwf_execute(level.forward);
        const size_t at = (size_t) part * (size_t) level.bins;
        splitStereo(freq, level.size, re[0].data() + at, im[0].data() + at, re[1].data() + at, im[1].data() + at);
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = at; k < at + (size_t) level.bins; ++k)
            {
                re[(size_t) ch][k] *= scale;
                im[(size_t) ch][k] *= scale;
            }
    }
    fftwf_free(time);
    fftwf_free(freq);
}

int PartitionedResponse::levelCount() const
{
    return 1 + (int) std::count_if(laterLevels.begin(), laterLevels.end(), [](const Level& l) { return l.active(); });
}

bool PartitionedResponse::usesShippedPlans() const
{
    return earlyLevel.shippedPlans && std::all_of(laterLevels.begin(), laterLevels.end(),
                                                  [](const Level& l) { return ! l.active() || l.shippedPlans; });
}

size_t PartitionedResponse::bytes() const
{
    size_t floats = 0;
    for (const Level* l : {&earlyLevel, &laterLevels[0], &laterLevels[1], &laterLevels[2]})
        for (size_t ch = 0; ch < 2; ++ch)
            floats += l->filterRe[ch].size() + l->filterIm[ch].size();
    return floats * sizeof(float);
}
} // namespace tarvex

/*
 * Cuts an impulse response into partitions that grow longer from level to level and stores the
 * scaled spectrum of each. The constructor derives the shortest partition P from the leading
 * silence, decides how many longer levels pay off, then has build fill each level for its range of
 * samples. The ranges abut, so every sample from P on lands in exactly one partition. Both
 * channels share one complex transform and are separated afterwards.
 */
#include "engine/PartitionedResponse.h"

#include "engine/FftPlans.h"
#include "engine/StereoSpectra.h"

#include <fftw3.h>

#include <algorithm>

namespace tarvex
{
namespace
{
// Each channel is scanned only up to the shortest run found so far, so the result is the minimum
// over the channels. An all-zero response gives its full length.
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
    // Samples before P are left out of every level, so P must fit within the silence: 1728 silent
    // samples give 1024.
    while (P * 2 <= std::min(silence, 4096))
        P *= 2;
    const int n = response.getNumSamples();
    // A later level pays off once the rest of the response carries a few of its partitions.
    int levels = 0;
    // With P = 512 and n = 48000, sizes 2048 and 8192 qualify (10240 and 40960 samples needed),
    // 32768 does not.
    for (int size = 4 * P; levels < kLaterLevels && size <= kLongestPartition && n >= 5 * size; size *= 4)
        ++levels;
    build(earlyLevel, response, P, std::min(P, n), levels > 0 ? 8 * P : n, false);
    // The first call returned before allocating anything, so building again leaks nothing. The
    // range P to P + 1 rounds up to one partition.
    if (earlyLevel.parts == 0) // a response no longer than its partition: one silent partition
        build(earlyLevel, response, P, P, P + 1, false);
    // Each level starts where the one before ended, at 8 times a size four times smaller: for P =
    // 512, at 4096 and 16384.
    for (int i = 0, size = 4 * P; i < levels; ++i, size *= 4)
        build(laterLevels[(size_t) i], response, size, 2 * size, i + 1 < levels ? 8 * size : n, true);
}

PartitionedResponse::~PartitionedResponse()
{
    for (Level* l : {&earlyLevel, &laterLevels[0], &laterLevels[1], &laterLevels[2]})
    {
        destroyFftPlan(l->forward);
        destroyFftPlan(l->inverse);
    }
}

void PartitionedResponse::build(Level& level, const juce::AudioBuffer<float>& response, int partition, int from, int to,
                                bool sliced)
{
    level.size = partition;
    level.bins = partition + 1;
    level.offset = from;
    // Rounds up so that a short tail keeps its own partition: 16384 to 48000 in steps of 8192
    // makes 4.
    level.parts = to > from ? (to - from + partition - 1) / partition : 0;
    if (level.parts == 0)
        return;

    // The arrays the plans are made on; convolvers run them on their own arrays of the same kind.
    const int points = 2 * level.size;
    const size_t arrays = sliced ? (size_t) FftCut(points).bufferPoints() : (size_t) points;
    float* time = reinterpret_cast<float*>(fftwf_alloc_complex(arrays));
    float* freq = reinterpret_cast<float*>(fftwf_alloc_complex(arrays));
    if (sliced)
    {
        level.sliced = std::make_unique<SlicedFft>(points);
        level.shippedPlans = level.sliced->shippedPlans();
    }
    else
    {
        const FftPlan there = planComplexFft(points, time, freq, FFTW_FORWARD);
        const FftPlan back = planComplexFft(points, freq, time, FFTW_BACKWARD);
        level.forward = there.plan;
        level.inverse = back.plan;
        level.shippedPlans = there.shipped && back.shipped;
    }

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
        // Needed for every partition: the second half must be zero padding, a short last partition
        // leaves a gap, and the sliced transform leaves its spectrum in this array.
        std::fill(time, time + 2 * arrays, 0.0f);
        const int start = from + part * level.size;
        const int count = std::clamp(std::min(to, response.getNumSamples()) - start, 0, level.size);
        const size_t at = (size_t) part * (size_t) level.bins;
        if (sliced)
        {
            const SlicedFft& fft = *level.sliced;
            // Samples are contiguous only within a row of the sliced layout, so each row is copied
            // to its own position.
            for (int m = 0, row = fft.layout().columns; m < count; m += row)
                joinComplex(h[0] + start + m, h[1] + start + m, time + 2 * fft.position(m), std::min(row, count - m));
            for (int slice = 0; slice < fft.slices(); ++slice)
                fft.run(false, slice, time, freq);
            fft.splitStereo(time, 0, level.bins, re[0].data() + at, im[0].data() + at, re[1].data() + at,
                            im[1].data() + at);
        }
        else
        {
            joinComplex(h[0] + start, h[1] + start, time, count);
            fftwf_execute(level.forward);
            splitStereo(freq, level.size, 0, level.bins, re[0].data() + at, im[0].data() + at, re[1].data() + at,
                        im[1].data() + at);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = at; k < at + (size_t) level.bins; ++k)
            {
                re[(size_t) ch][k] *= scale;
                im[(size_t) ch][k] *= scale;
            }
    }
    // The plans outlive these arrays, so from here on they may only be executed on arrays passed
    // in explicitly.
    fftwf_free(time);
    fftwf_free(freq);
}

int PartitionedResponse::levelCount() const
{
    return 1 + (int) std::count_if(laterLevels.begin(), laterLevels.end(), [](const Level& l) { return l.active(); });
}

bool PartitionedResponse::usesShippedPlans() const
{
    // Inactive levels keep shippedPlans false and must be passed over, or a short response would
    // report false.
    return earlyLevel.shippedPlans && std::all_of(laterLevels.begin(), laterLevels.end(),
                                                  [](const Level& l) { return ! l.active() || l.shippedPlans; });
}
} // namespace tarvex

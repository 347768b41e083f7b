#include "engine/SpaceConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>

namespace tarvex
{
std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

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

// A late-level FFT of 2Q points costs about as much as four partitions' products.
constexpr int kFftWeight = 4;
} // namespace

void SpaceConvolver::Level::build(const juce::AudioBuffer<float>& response, int partition, int from, int to)
{
    size = partition;
    bins = partition + 1;
    offset = from;
    parts = to > from ? (to - from + partition - 1) / partition : 0;
    if (parts == 0)
        return;

    fftReal = fftwf_alloc_real((size_t) (2 * size));
    fftComplex = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) bins));
    {
        const std::lock_guard<std::mutex> lock(fftwPlannerLock());
        forward = fftwf_plan_dft_r2c_1d(2 * size, fftReal, reinterpret_cast<fftwf_complex*>(fftComplex), FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(2 * size, reinterpret_cast<fftwf_complex*>(fftComplex), fftReal, FFTW_ESTIMATE);
    }

    const float scale = 1.0f / (float) (2 * size); // FFTW's inverse is unnormalised
    const size_t spectra = (size_t) parts * (size_t) bins;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        c.history.assign((size_t) (2 * size), 0.0f);
        c.pending.assign((size_t) (2 * size), 0.0f);
        c.output.assign((size_t) size, 0.0f);
        c.nextOutput.assign((size_t) size, 0.0f);
        c.filterRe.assign(spectra, 0.0f);
        c.filterIm.assign(spectra, 0.0f);
        c.inputRe.assign(spectra, 0.0f);
        c.inputIm.assign(spectra, 0.0f);
        c.accRe.assign((size_t) bins, 0.0f);
        c.accIm.assign((size_t) bins, 0.0f);

        const float* h = response.getReadPointer(std::min(ch, response.getNumChannels() - 1));
        for (int part = 0; part < parts; ++part)
        {
            std::fill(fftReal, fftReal + 2 * size, 0.0f);
            const int start = from + part * size;
            const int count = std::clamp(to - start, 0, size);
            std::copy(h + start, h + start + count, fftReal);
            fftwf_execute(forward);
            for (int k = 0; k < bins; ++k)
            {
                c.filterRe[(size_t) (part * bins + k)] = fftComplex[2 * k] * scale;
                c.filterIm[(size_t) (part * bins + k)] = fftComplex[2 * k + 1] * scale;
            }
        }
    }
}

void SpaceConvolver::Level::release()
{
    if (parts == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(fftwPlannerLock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
    }
    fftwf_free(fftReal);
    fftwf_free(fftComplex);
}

void SpaceConvolver::Level::clear()
{
    for (auto& c : channels)
        for (auto* v : {&c.history, &c.pending, &c.output, &c.nextOutput, &c.inputRe, &c.inputIm, &c.accRe, &c.accIm})
            std::fill(v->begin(), v->end(), 0.0f);
}

void SpaceConvolver::Level::transformInput(Channel& c, const float* block, int toSlot)
{
    std::copy(block, block + 2 * size, fftReal);
    fftwf_execute(forward);
    float* xr = c.inputRe.data() + (size_t) toSlot * bins;
    float* xi = c.inputIm.data() + (size_t) toSlot * bins;
    for (int k = 0; k < bins; ++k)
    {
        xr[k] = fftComplex[2 * k];
        xi[k] = fftComplex[2 * k + 1];
    }
}

void SpaceConvolver::Level::accumulate(Channel& c, int partition, int fromSlot) const
{
    const float* __restrict hr = c.filterRe.data() + (size_t) partition * bins;
    const float* __restrict hi = c.filterIm.data() + (size_t) partition * bins;
    const float* __restrict xr = c.inputRe.data() + (size_t) fromSlot * bins;
    const float* __restrict xi = c.inputIm.data() + (size_t) fromSlot * bins;
    float* __restrict yr = c.accRe.data();
    float* __restrict yi = c.accIm.data();
    for (int k = 0; k < bins; ++k)
    {
        yr[k] += hr[k] * xr[k] - hi[k] * xi[k];
        yi[k] += hr[k] * xi[k] + hi[k] * xr[k];
    }
}

void SpaceConvolver::Level::transformOutput(Channel& c, float* destination)
{
    for (int k = 0; k < bins; ++k)
    {
        fftComplex[2 * k] = c.accRe[(size_t) k];
        fftComplex[2 * k + 1] = c.accIm[(size_t) k];
    }
    fftwf_execute(inverse);
    // Overlap-save: the second half of the circular result is the linear convolution.
    std::copy(fftReal + size, fftReal + 2 * size, destination);
    std::fill(c.accRe.begin(), c.accRe.end(), 0.0f);
    std::fill(c.accIm.begin(), c.accIm.end(), 0.0f);
}

SpaceConvolver::SpaceConvolver(const juce::AudioBuffer<float>& response) : length(std::max(1, response.getNumSamples()))
{
    const int silence = leadingSilence(response);
    jassert(silence >= 16);
    int P = 16;
    while (P * 2 <= std::min(silence, 4096))
        P *= 2;
    const int Q = 8 * P, S = 2 * Q;
    const int n = response.getNumSamples();
    // The late level pays off once it has a few partitions to carry.
    const bool twoLevels = n >= S + 2 * Q;
    early.build(response, P, std::min(P, n), twoLevels ? S : n);
    if (early.parts == 0) // a response no longer than its partition: one silent partition
        early.build(response, P, P, P + 1);
    if (twoLevels)
        late.build(response, Q, S, n);
}

SpaceConvolver::~SpaceConvolver()
{
    early.release();
    late.release();
}

long long SpaceConvolver::quietAfter() const
{
    const long long e = (long long) (early.parts + 3) * early.size;
    const long long l = late.active() ? late.offset + (long long) (late.parts + 3) * late.size : 0;
    return std::max(e, l);
}

int SpaceConvolver::earlyTarget() const
{
    // Later partitions due by this point of the block: a share proportional to the samples in.
    return early.pos >= early.size ? early.parts - 1 : (int) ((long long) (early.parts - 1) * early.pos / early.size);
}

int SpaceConvolver::lateTaskWeight(int task) const
{
    // Tasks of one late block: FFT of the complete input block for each channel, the products
    // of every partition for each channel, the inverse FFT for each channel.
    return task < 2 || task >= 2 + 2 * late.parts ? kFftWeight : 1;
}

int SpaceConvolver::lateTarget() const
{
    const long long total = 4LL * kFftWeight + 2LL * late.parts;
    return (int) (total * late.pos / late.size);
}

void SpaceConvolver::runLateTask(int task)
{
    const int macs = 2 * late.parts;
    if (task < 2)
        late.transformInput(late.channels[task], late.channels[task].pending.data(), late.slot);
    else if (task < 2 + macs)
    {
        const int partition = (task - 2) / 2;
        auto& c = late.channels[(task - 2) % 2];
        late.accumulate(c, partition, (late.slot - partition % late.parts + late.parts) % late.parts);
    }
    else
    {
        auto& c = late.channels[task - 2 - macs];
        late.transformOutput(c, c.nextOutput.data());
    }
}

void SpaceConvolver::processEarly(int m)
{
    Level& e = early;
    e.pos += m;
    // Partition i pairs with the input block i blocks back: slot newest − (i − 1).
    for (const int target = earlyTarget(); e.done < target; ++e.done)
    {
        const int slot = (e.slot - e.done + e.parts) % e.parts;
        e.accumulate(e.channels[0], e.done + 1, slot);
        e.accumulate(e.channels[1], e.done + 1, slot);
    }
    if (e.pos < e.size)
        return;
    e.slot = (e.slot + 1) % e.parts;
    for (auto& c : e.channels)
    {
        e.transformInput(c, c.history.data(), e.slot);
        e.accumulate(c, 0, e.slot);
        e.transformOutput(c, c.output.data());
        std::copy(c.history.begin() + e.size, c.history.end(), c.history.begin());
    }
    e.pos = 0;
    e.done = 0;
}

void SpaceConvolver::processLate(int m)
{
    Level& l = late;
    l.pos += m;
    const int tasks = 4 + 2 * l.parts;
    for (const int target = l.pos >= l.size ? 1 << 30 : lateTarget();
         l.task < tasks && l.done + lateTaskWeight(l.task) <= target; ++l.task)
    {
        l.done += lateTaskWeight(l.task);
        runLateTask(l.task);
    }
    if (l.pos < l.size)
        return;
    // The block computed during this period plays during the next; the input block just
    // completed is transformed during the next.
    l.slot = (l.slot + 1) % l.parts;
    for (auto& c : l.channels)
    {
        std::swap(c.output, c.nextOutput);
        std::copy(c.history.begin(), c.history.end(), c.pending.begin());
        std::copy(c.history.begin() + l.size, c.history.end(), c.history.begin());
    }
    l.pos = 0;
    l.done = 0;
    l.task = 0;
}

void SpaceConvolver::process(const float* inL, const float* inR, float* outL, float* outR, int numSamples)
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    int offset = 0;
    while (offset < numSamples)
    {
        int m = std::min(numSamples - offset, early.size - early.pos);
        if (late.active())
            m = std::min(m, late.size - late.pos);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& e = early.channels[ch];
            std::copy(in[ch] + offset, in[ch] + offset + m, e.history.begin() + early.size + early.pos);
            if (late.active())
            {
                auto& l = late.channels[ch];
                std::copy(in[ch] + offset, in[ch] + offset + m, l.history.begin() + late.size + late.pos);
                for (int k = 0; k < m; ++k)
                    out[ch][offset + k] = e.output[(size_t) (early.pos + k)] + l.output[(size_t) (late.pos + k)];
            }
            else
                std::copy(e.output.begin() + early.pos, e.output.begin() + early.pos + m, out[ch] + offset);
        }
        processEarly(m);
        if (late.active())
            processLate(m);
        offset += m;
    }
}

void SpaceConvolver::skipSilence(int numSamples)
{
    early.pos += numSamples;
    early.slot = (early.slot + early.pos / early.size) % early.parts;
    early.pos %= early.size;
    early.done = earlyTarget();
    if (! late.active())
        return;
    late.pos += numSamples;
    late.slot = (late.slot + late.pos / late.size) % late.parts;
    late.pos %= late.size;
    // Where the schedule would stand at this position, had the silence been processed.
    late.done = 0;
    late.task = 0;
    const int tasks = 4 + 2 * late.parts;
    for (const int target = lateTarget(); late.task < tasks && late.done + lateTaskWeight(late.task) <= target;
         ++late.task)
        late.done += lateTaskWeight(late.task);
}

void SpaceConvolver::reset()
{
    early.clear();
    late.clear();
    early.done = earlyTarget();
}
} // namespace tarvex

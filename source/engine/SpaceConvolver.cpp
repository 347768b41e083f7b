#include "engine/SpaceConvolver.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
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
    // The reverb's main cost: four bins at a time (the same arithmetic per bin as the tail loop).
    using Float4 = float __attribute__((vector_size(16)));
    const auto load = [](const float* p)
    {
        Float4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    int k = 0;
    for (; k + 4 <= bins; k += 4)
    {
        const Float4 a = load(hr + k), b = load(hi + k), x = load(xr + k), y = load(xi + k);
        const Float4 re = load(yr + k) + (a * x - b * y);
        const Float4 im = load(yi + k) + (a * y + b * x);
        std::memcpy(yr + k, &re, sizeof re);
        std::memcpy(yi + k, &im, sizeof im);
    }
    for (; k < bins; ++k)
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
    const int R = 8 * Q, T = 2 * R;
    const int n = response.getNumSamples();
    // A later level pays off once it has a few partitions to carry.
    const bool twoLevels = n >= S + 2 * Q, threeLevels = n >= T + 2 * R;
    early.build(response, P, std::min(P, n), twoLevels ? S : n);
    if (early.parts == 0) // a response no longer than its partition: one silent partition
        early.build(response, P, P, P + 1);
    if (twoLevels)
        late.build(response, Q, S, threeLevels ? T : n);
    if (threeLevels)
        tail.build(response, R, T, n);
}

SpaceConvolver::~SpaceConvolver()
{
    early.release();
    late.release();
    tail.release();
}

long long SpaceConvolver::quietAfter() const
{
    long long quiet = (long long) (early.parts + 3) * early.size;
    for (const Level* l : {&late, &tail})
        if (l->active())
            quiet = std::max(quiet, l->offset + (long long) (l->parts + 3) * l->size);
    return quiet;
}

int SpaceConvolver::earlyTarget() const
{
    // Later partitions due by this point of the block: a share proportional to the samples in.
    return early.pos >= early.size ? early.parts - 1 : (int) ((long long) (early.parts - 1) * early.pos / early.size);
}

int SpaceConvolver::lateTaskWeight(const Level& l, int task)
{
    // Tasks of one late block: FFT of the complete input block for each channel, the products
    // of every partition for each channel, the inverse FFT for each channel.
    return task < 2 || task >= 2 + 2 * l.parts ? kFftWeight : 1;
}

int SpaceConvolver::lateTarget(const Level& l)
{
    const long long total = 4LL * kFftWeight + 2LL * l.parts;
    return (int) (total * l.pos / l.size);
}

void SpaceConvolver::runLateTask(Level& l, int task)
{
    const int macs = 2 * l.parts;
    if (task < 2)
        l.transformInput(l.channels[task], l.channels[task].pending.data(), l.slot);
    else if (task < 2 + macs)
    {
        const int partition = (task - 2) / 2;
        auto& c = l.channels[(task - 2) % 2];
        l.accumulate(c, partition, (l.slot - partition % l.parts + l.parts) % l.parts);
    }
    else
    {
        auto& c = l.channels[task - 2 - macs];
        l.transformOutput(c, c.nextOutput.data());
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

void SpaceConvolver::processLate(Level& l, int m)
{
    l.pos += m;
    const int tasks = 4 + 2 * l.parts;
    for (const int target = l.pos >= l.size ? 1 << 30 : lateTarget(l);
         l.task < tasks && l.done + lateTaskWeight(l, l.task) <= target; ++l.task)
    {
        l.done += lateTaskWeight(l, l.task);
        runLateTask(l, l.task);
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
    Level* later[2] = {&late, &tail};
    int offset = 0;
    while (offset < numSamples)
    {
        int m = std::min(numSamples - offset, early.size - early.pos);
        for (const Level* l : later)
            if (l->active())
                m = std::min(m, l->size - l->pos);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Every level takes the input before the output overwrites it (in and out may be one).
            auto& e = early.channels[ch];
            std::copy(in[ch] + offset, in[ch] + offset + m, e.history.begin() + early.size + early.pos);
            for (Level* l : later)
                if (l->active())
                    std::copy(in[ch] + offset, in[ch] + offset + m, l->channels[ch].history.begin() + l->size + l->pos);
            std::copy(e.output.begin() + early.pos, e.output.begin() + early.pos + m, out[ch] + offset);
            for (const Level* l : later)
                if (l->active())
                    for (int k = 0; k < m; ++k)
                        out[ch][offset + k] += l->channels[ch].output[(size_t) (l->pos + k)];
        }
        processEarly(m);
        for (Level* l : later)
            if (l->active())
                processLate(*l, m);
        offset += m;
    }
}

void SpaceConvolver::skipSilence(int numSamples)
{
    early.pos += numSamples;
    early.slot = (early.slot + early.pos / early.size) % early.parts;
    early.pos %= early.size;
    early.done = earlyTarget();
    for (Level* l : {&late, &tail})
    {
        if (! l->active())
            continue;
        l->pos += numSamples;
        l->slot = (l->slot + l->pos / l->size) % l->parts;
        l->pos %= l->size;
        // Where the schedule would stand at this position, had the silence been processed.
        l->done = 0;
        l->task = 0;
        const int tasks = 4 + 2 * l->parts;
        for (const int target = lateTarget(*l); l->task < tasks && l->done + lateTaskWeight(*l, l->task) <= target;
             ++l->task)
            l->done += lateTaskWeight(*l, l->task);
    }
}

void SpaceConvolver::reset()
{
    early.clear();
    late.clear();
    tail.clear();
    early.done = earlyTarget();
}
} // namespace tarvex

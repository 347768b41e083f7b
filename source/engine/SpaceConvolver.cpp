#include "engine/SpaceConvolver.h"

#include "engine/VectorTypes.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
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

using Float8 = float __attribute__((vector_size(32)));

/** One partition's product: its filter spectrum and the input spectrum it meets, real and
    imaginary parts in separate arrays. */
struct Product
{
    const float *hr, *hi, *xr, *xi;
};

/** y += h · x for Terms products over n complex bins, Vec's width of bins at a time; returns the
    bins done. The products are added one after the other, so doing two in one pass gives the same
    bits as two passes and saves a load and a store of y per bin. Every bin gets the same arithmetic
    in the same order (no fused multiply-add) whatever the width, so the wide and the narrow kernels
    give identical bits. Always inlined: the wide kernel is compiled for its own instruction set. */
template <typename Vec, int Terms>
__attribute__((always_inline)) inline int multiplyAddVectors(int n, const Product* products, float* yr, float* yi)
{
    constexpr int width = (int) (sizeof(Vec) / sizeof(float));
    int k = 0;
    for (; k + width <= n; k += width)
    {
        Vec re, im;
        std::memcpy(&re, yr + k, sizeof re);
        std::memcpy(&im, yi + k, sizeof im);
        for (int t = 0; t < Terms; ++t)
        {
            Vec a, b, x, y;
            std::memcpy(&a, products[t].hr + k, sizeof a);
            std::memcpy(&b, products[t].hi + k, sizeof b);
            std::memcpy(&x, products[t].xr + k, sizeof x);
            std::memcpy(&y, products[t].xi + k, sizeof y);
            re += a * x - b * y;
            im += a * y + b * x;
        }
        std::memcpy(yr + k, &re, sizeof re);
        std::memcpy(yi + k, &im, sizeof im);
    }
    return k;
}

template <int Terms>
void multiplyAddSse2(int n, const Product* products, float* yr, float* yi)
{
    for (int k = multiplyAddVectors<Float4, Terms>(n, products, yr, yi); k < n; ++k)
        for (int t = 0; t < Terms; ++t)
        {
            const Product& p = products[t];
            yr[k] += p.hr[k] * p.xr[k] - p.hi[k] * p.xi[k];
            yi[k] += p.hr[k] * p.xi[k] + p.hi[k] * p.xr[k];
        }
}

// Eight bins a step where the processor has AVX; the remainder goes through the SSE2 kernel.
// It ends by clearing the upper halves of the vector registers: GCC does not do it for a function
// with its own target, and SSE2 code run while they hold data (the voices, the effects, all
// compiled for SSE2) waits on them at every instruction, which made the whole engine twice as slow.
template <int Terms>
__attribute__((target("avx"))) void multiplyAddAvx(int n, const Product* products, float* yr, float* yi)
{
    const int k = multiplyAddVectors<Float8, Terms>(n, products, yr, yi);
    __builtin_ia32_vzeroupper();
    Product rest[Terms];
    for (int t = 0; t < Terms; ++t)
        rest[t] = {products[t].hr + k, products[t].hi + k, products[t].xr + k, products[t].xi + k};
    multiplyAddSse2<Terms>(n - k, rest, yr + k, yi + k);
}

using MultiplyAdd = void (*)(int, const Product*, float*, float*);

struct MultiplyAddKernels
{
    MultiplyAdd one, two;
};

const MultiplyAddKernels multiplyAdd = []
{
    __builtin_cpu_init(); // this may run before the library's own constructors
    return __builtin_cpu_supports("avx") ? MultiplyAddKernels{multiplyAddAvx<1>, multiplyAddAvx<2>}
                                         : MultiplyAddKernels{multiplyAddSse2<1>, multiplyAddSse2<2>};
}();

bool allZero(const float* x, int n) // n a multiple of 4
{
    using Bits4 = uint32_t __attribute__((vector_size(16)));
    Bits4 any{};
    for (int i = 0; i < n; i += 4)
    {
        Bits4 bits;
        std::memcpy(&bits, x + i, sizeof bits);
        any |= bits;
    }
    any &= 0x7fffffffu; // either zero counts as silence
    return (any[0] | any[1] | any[2] | any[3]) == 0;
}

/** FFTW's interleaved spectrum of n bins into separate real and imaginary arrays, and back. */
void splitComplex(const float* interleaved, float* re, float* im, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        Float4 a, b;
        std::memcpy(&a, interleaved + 2 * k, sizeof a);
        std::memcpy(&b, interleaved + 2 * k + 4, sizeof b);
        const Float4 r = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Float4 i = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        std::memcpy(re + k, &r, sizeof r);
        std::memcpy(im + k, &i, sizeof i);
    }
    for (; k < n; ++k)
    {
        re[k] = interleaved[2 * k];
        im[k] = interleaved[2 * k + 1];
    }
}

void joinComplex(const float* re, const float* im, float* interleaved, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        Float4 r, i;
        std::memcpy(&r, re + k, sizeof r);
        std::memcpy(&i, im + k, sizeof i);
        const Float4 a = __builtin_shufflevector(r, i, 0, 4, 1, 5);
        const Float4 b = __builtin_shufflevector(r, i, 2, 6, 3, 7);
        std::memcpy(interleaved + 2 * k, &a, sizeof a);
        std::memcpy(interleaved + 2 * k + 4, &b, sizeof b);
    }
    for (; k < n; ++k)
    {
        interleaved[2 * k] = re[k];
        interleaved[2 * k + 1] = im[k];
    }
}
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
        c.input.assign((size_t) (3 * size), 0.0f);
        c.output.assign((size_t) size, 0.0f);
        c.nextOutput.assign((size_t) size, 0.0f);
        c.filterRe.assign(spectra, 0.0f);
        c.filterIm.assign(spectra, 0.0f);
        c.inputRe.assign(spectra, 0.0f);
        c.inputIm.assign(spectra, 0.0f);
        c.silentSlot.assign((size_t) parts, 1);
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
    {
        for (auto* v : {&c.input, &c.output, &c.nextOutput, &c.inputRe, &c.inputIm, &c.accRe, &c.accIm})
            std::fill(v->begin(), v->end(), 0.0f);
        markSilent(c);
    }
}

void SpaceConvolver::Level::markSilent(Channel& c)
{
    std::fill(c.silentSlot.begin(), c.silentSlot.end(), 1);
    c.accEmpty = true;
}

void SpaceConvolver::Level::transformInput(Channel& c, int toSlot)
{
    // The two blocks before the one being written, oldest first.
    const float* older = c.input.data() + (size_t) ((block + 1) % 3 * size);
    const float* newer = c.input.data() + (size_t) ((block + 2) % 3 * size);
    std::copy(older, older + size, fftReal);
    std::copy(newer, newer + size, fftReal + size);
    float* xr = c.inputRe.data() + (size_t) toSlot * bins;
    float* xi = c.inputIm.data() + (size_t) toSlot * bins;
    // Silent input has an all-zero spectrum: its products add nothing and are skipped.
    c.silentSlot[(size_t) toSlot] = allZero(fftReal, 2 * size);
    if (c.silentSlot[(size_t) toSlot])
        return;
    fftwf_execute(forward);
    splitComplex(fftComplex, xr, xi, bins);
}

void SpaceConvolver::Level::accumulate(Channel& c, int partition, int fromSlot, int count)
{
    // Partition partition + i meets the input spectrum i blocks older than fromSlot.
    Product products[2];
    int live = 0;
    for (int i = 0; i < count; ++i)
    {
        const int slot = (fromSlot - i + parts) % parts;
        if (c.silentSlot[(size_t) slot])
            continue;
        const size_t h = (size_t) (partition + i) * bins, x = (size_t) slot * bins;
        products[live++] = {c.filterRe.data() + h, c.filterIm.data() + h, c.inputRe.data() + x, c.inputIm.data() + x};
    }
    if (live == 0)
        return;
    c.accEmpty = false;
    (live == 2 ? multiplyAdd.two : multiplyAdd.one)(bins, products, c.accRe.data(), c.accIm.data());
}

void SpaceConvolver::Level::transformOutput(Channel& c, float* destination)
{
    if (c.accEmpty)
    {
        std::fill(destination, destination + size, 0.0f);
        return;
    }
    joinComplex(c.accRe.data(), c.accIm.data(), fftComplex, bins);
    fftwf_execute(inverse);
    // Overlap-save: the second half of the circular result is the linear convolution.
    std::copy(fftReal + size, fftReal + 2 * size, destination);
    std::fill(c.accRe.begin(), c.accRe.end(), 0.0f);
    std::fill(c.accIm.begin(), c.accIm.end(), 0.0f);
    c.accEmpty = true;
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

int SpaceConvolver::lateTaskCount(const Level& l)
{
    // Tasks of one late block: FFT of the complete input block for each channel, the products
    // of every pair of partitions for each channel, the inverse FFT for each channel.
    return 4 + 2 * ((l.parts + 1) / 2);
}

int SpaceConvolver::lateTaskWeight(const Level& l, int task)
{
    const int pairs = (l.parts + 1) / 2;
    if (task < 2 || task >= 2 + 2 * pairs)
        return kFftWeight;
    return std::min(2, l.parts - 2 * ((task - 2) / 2)); // the last pair may hold one partition
}

int SpaceConvolver::lateTarget(const Level& l)
{
    const long long total = 4LL * kFftWeight + 2LL * l.parts;
    return (int) (total * l.pos / l.size);
}

void SpaceConvolver::runLateTask(Level& l, int task)
{
    const int macs = 2 * ((l.parts + 1) / 2);
    if (task < 2)
        l.transformInput(l.channels[task], l.slot);
    else if (task < 2 + macs)
    {
        const int partition = 2 * ((task - 2) / 2);
        auto& c = l.channels[(task - 2) % 2];
        l.accumulate(c, partition, (l.slot - partition + l.parts) % l.parts, std::min(2, l.parts - partition));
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
    // Partition i pairs with the input block i blocks back: slot newest − (i − 1). Two at a time
    // where two are due (the sums come out the same either way).
    for (const int target = earlyTarget(); e.done < target;)
    {
        const int slot = (e.slot - e.done + e.parts) % e.parts, count = std::min(2, target - e.done);
        e.accumulate(e.channels[0], e.done + 1, slot, count);
        e.accumulate(e.channels[1], e.done + 1, slot, count);
        e.done += count;
    }
    if (e.pos < e.size)
        return;
    e.slot = (e.slot + 1) % e.parts;
    e.block = (e.block + 1) % 3;
    for (auto& c : e.channels)
    {
        e.transformInput(c, e.slot);
        e.accumulate(c, 0, e.slot, 1);
        e.transformOutput(c, c.output.data());
    }
    e.pos = 0;
    e.done = 0;
}

void SpaceConvolver::processLate(Level& l, int m)
{
    l.pos += m;
    const int tasks = lateTaskCount(l);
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
    l.block = (l.block + 1) % 3; // the completed block and the one before stay put until transformed
    for (auto& c : l.channels)
        std::swap(c.output, c.nextOutput);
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
            std::copy(in[ch] + offset, in[ch] + offset + m, early.writePosition(ch));
            for (Level* l : later)
                if (l->active())
                    std::copy(in[ch] + offset, in[ch] + offset + m, l->writePosition(ch));
            const auto& e = early.channels[ch];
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
    // All state is zeros: only the positions move, and every spectrum counts as silent, as it
    // would after processing the silence.
    for (Level* l : {&early, &late, &tail})
    {
        if (! l->active())
            continue;
        l->pos += numSamples;
        l->slot = (l->slot + l->pos / l->size) % l->parts;
        l->block = (l->block + l->pos / l->size) % 3;
        l->pos %= l->size;
        for (auto& c : l->channels)
            Level::markSilent(c);
    }
    early.done = earlyTarget();
    for (Level* l : {&late, &tail})
    {
        if (! l->active())
            continue;
        // Where the schedule would stand at this position, had the silence been processed.
        l->done = 0;
        l->task = 0;
        const int tasks = lateTaskCount(*l);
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

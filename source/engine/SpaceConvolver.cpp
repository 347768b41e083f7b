#include "engine/SpaceConvolver.h"

#include "engine/StereoSpectra.h"
#include "engine/VectorTypes.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tarvex
{
namespace
{
// A late level's FFT of both channels costs about as much as eight partitions' products on one.
constexpr int kFftWeight = 8;

/** One partition's product: its filter spectrum and the input spectrum it meets, real and
    imaginary parts in separate arrays. */
struct Product
{
    const float *hr, *hi, *xr, *xi;
};

/** y += h · x for Terms products over n complex bins, Vec's width of bins at a time; returns the
    bins done. The products are added one after the other, so doing two in one pass gives the same
    bits as two passes and saves a load and a store of y per bin. Fresh: y holds nothing yet, and
    the sums start from zeros instead of from y (0 + h · x, the same bits as adding to a cleared y).
    Every bin gets the same arithmetic in the same order (no fused multiply-add) whatever the width,
    so the wide and the narrow kernels give identical bits. Always inlined: the wide kernel is
    compiled for its own instruction set. */
template <typename Vec, int Terms, bool Fresh>
__attribute__((always_inline)) inline int multiplyAddVectors(int n, const Product* products, float* yr, float* yi)
{
    constexpr int width = (int) (sizeof(Vec) / sizeof(float));
    int k = 0;
    for (; k + width <= n; k += width)
    {
        Vec re{}, im{};
        if constexpr (! Fresh)
        {
            std::memcpy(&re, yr + k, sizeof re);
            std::memcpy(&im, yi + k, sizeof im);
        }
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

template <int Terms, bool Fresh>
void multiplyAddSse2(int n, const Product* products, float* yr, float* yi)
{
    for (int k = multiplyAddVectors<Float4, Terms, Fresh>(n, products, yr, yi); k < n; ++k)
    {
        float re = Fresh ? 0.0f : yr[k], im = Fresh ? 0.0f : yi[k];
        for (int t = 0; t < Terms; ++t)
        {
            const Product& p = products[t];
            re += p.hr[k] * p.xr[k] - p.hi[k] * p.xi[k];
            im += p.hr[k] * p.xi[k] + p.hi[k] * p.xr[k];
        }
        yr[k] = re;
        yi[k] = im;
    }
}

// Eight bins a step where the processor has AVX; the remainder goes through the SSE2 kernel.
template <int Terms, bool Fresh>
__attribute__((target("avx"))) void multiplyAddAvx(int n, const Product* products, float* yr, float* yi)
{
    const int k = multiplyAddVectors<Float8, Terms, Fresh>(n, products, yr, yi);
    __builtin_ia32_vzeroupper();
    Product rest[Terms];
    for (int t = 0; t < Terms; ++t)
        rest[t] = {products[t].hr + k, products[t].hi + k, products[t].xr + k, products[t].xi + k};
    multiplyAddSse2<Terms, Fresh>(n - k, rest, yr + k, yi + k);
}

using MultiplyAdd = void (*)(int, const Product*, float*, float*);

/** The kernels by [fresh][terms − 1]. */
using MultiplyAddKernels = std::array<std::array<MultiplyAdd, 2>, 2>;

const MultiplyAddKernels multiplyAdd = []
{
    if (hasAvx())
        return MultiplyAddKernels{{{multiplyAddAvx<1, false>, multiplyAddAvx<2, false>},
                                   {multiplyAddAvx<1, true>, multiplyAddAvx<2, true>}}};
    return MultiplyAddKernels{{{multiplyAddSse2<1, false>, multiplyAddSse2<2, false>},
                               {multiplyAddSse2<1, true>, multiplyAddSse2<2, true>}}};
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

} // namespace

void SpaceConvolver::Level::prepare(const PartitionedResponse::Level& level, float* time, float* freq)
{
    spec = &level;
    size = level.size;
    bins = level.bins;
    parts = level.parts;
    fftTime = time;
    fftFreq = freq;
    if (parts == 0)
        return;
    const size_t spectra = (size_t) parts * (size_t) bins;
    for (auto& c : channels)
    {
        c.input.assign((size_t) (3 * size), 0.0f);
        c.output.assign((size_t) size, 0.0f);
        c.nextOutput.assign((size_t) size, 0.0f);
        c.inputRe.assign(spectra, 0.0f);
        c.inputIm.assign(spectra, 0.0f);
        c.silentSlot.assign((size_t) parts, 1);
        c.accRe.assign((size_t) bins, 0.0f);
        c.accIm.assign((size_t) bins, 0.0f);
    }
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

void SpaceConvolver::Level::transformInputs(int toSlot)
{
    // The two blocks before the one being written, oldest first.
    const size_t older = (size_t) ((block + 1) % 3 * size), newer = (size_t) ((block + 2) % 3 * size);
    bool anySound = false;
    for (auto& c : channels)
    {
        // Silent input has an all-zero spectrum: its products add nothing and are skipped.
        const bool silent = allZero(c.input.data() + older, size) && allZero(c.input.data() + newer, size);
        c.silentSlot[(size_t) toSlot] = silent;
        anySound = anySound || ! silent;
    }
    if (! anySound)
        return;
    const auto &l = channels[0].input, &r = channels[1].input;
    joinComplex(l.data() + older, r.data() + older, fftTime, size);
    joinComplex(l.data() + newer, r.data() + newer, fftTime + 2 * size, size);
    fftwf_execute_dft(spec->forward, reinterpret_cast<fftwf_complex*>(fftTime),
                      reinterpret_cast<fftwf_complex*>(fftFreq));
    const size_t at = (size_t) toSlot * bins;
    auto &left = channels[0], &right = channels[1];
    splitStereo(fftFreq, size, left.inputRe.data() + at, left.inputIm.data() + at, right.inputRe.data() + at,
                right.inputIm.data() + at);
}

void SpaceConvolver::Level::accumulate(int ch, int partition, int fromSlot, int count)
{
    Channel& c = channels[ch];
    // Partition partition + i meets the input spectrum i blocks older than fromSlot.
    Product products[2];
    int live = 0;
    for (int i = 0; i < count; ++i)
    {
        const int slot = (fromSlot - i + parts) % parts;
        if (c.silentSlot[(size_t) slot])
            continue;
        const size_t h = (size_t) (partition + i) * bins, x = (size_t) slot * bins;
        products[live++] = {spec->filterRe[(size_t) ch].data() + h, spec->filterIm[(size_t) ch].data() + h,
                            c.inputRe.data() + x, c.inputIm.data() + x};
    }
    if (live == 0)
        return;
    // The first products of a block start the sums afresh: acc holds the last block's until then.
    multiplyAdd[c.accEmpty][(size_t) (live - 1)](bins, products, c.accRe.data(), c.accIm.data());
    c.accEmpty = false;
}

void SpaceConvolver::Level::transformOutputs(float* left, float* right)
{
    float* destinations[2] = {left, right};
    auto &l = channels[0], &r = channels[1];
    if (l.accEmpty && r.accEmpty)
    {
        std::fill(left, left + size, 0.0f);
        std::fill(right, right + size, 0.0f);
        return;
    }
    // A channel without products has zero sums, so the other one's comes out on its own.
    for (auto& c : channels)
        if (c.accEmpty)
        {
            std::fill(c.accRe.begin(), c.accRe.end(), 0.0f);
            std::fill(c.accIm.begin(), c.accIm.end(), 0.0f);
        }
    joinStereo(l.accRe.data(), l.accIm.data(), r.accRe.data(), r.accIm.data(), size, fftFreq);
    fftwf_execute_dft(spec->inverse, reinterpret_cast<fftwf_complex*>(fftFreq),
                      reinterpret_cast<fftwf_complex*>(fftTime));
    // Overlap-save: the second half of the circular result is the linear convolution.
    splitComplex(fftTime + 2 * size, left, right, size);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        if (c.accEmpty) // exact silence, not the rounding of the other channel's transform
            std::fill(destinations[ch], destinations[ch] + size, 0.0f);
        c.accEmpty = true;
    }
}

SpaceConvolver::SpaceConvolver(std::shared_ptr<const PartitionedResponse> response) : room(std::move(response))
{
    const auto& levels = room->later();
    int longest = room->early().size;
    for (const auto& l : levels)
        longest = std::max(longest, l.size);
    fftTime = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) (2 * longest)));
    fftFreq = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) (2 * longest)));
    early.prepare(room->early(), fftTime, fftFreq);
    for (size_t i = 0; i < levels.size(); ++i)
        later[i].prepare(levels[i], fftTime, fftFreq);
}

SpaceConvolver::~SpaceConvolver()
{
    fftwf_free(fftTime);
    fftwf_free(fftFreq);
}

long long SpaceConvolver::quietAfter() const
{
    long long quiet = (long long) (early.parts + 3) * early.size;
    for (const Level& l : later)
        if (l.active())
            quiet = std::max(quiet, l.spec->offset + (long long) (l.parts + 3) * l.size);
    return quiet;
}

int SpaceConvolver::earlyTarget() const
{
    // Later partitions due by this point of the block: a share proportional to the samples in.
    return early.pos >= early.size ? early.parts - 1 : (int) ((long long) (early.parts - 1) * early.pos / early.size);
}

int SpaceConvolver::lateTaskCount(const Level& l)
{
    // Tasks of one late block: the FFT of the complete input block, the products of every pair
    // of partitions for each channel, the inverse FFT.
    return 2 + 2 * ((l.parts + 1) / 2);
}

int SpaceConvolver::lateTaskWeight(const Level& l, int task)
{
    const int pairs = (l.parts + 1) / 2;
    if (task == 0 || task == 1 + 2 * pairs)
        return kFftWeight;
    return std::min(2, l.parts - 2 * ((task - 1) / 2)); // the last pair may hold one partition
}

int SpaceConvolver::lateTarget(const Level& l)
{
    const long long total = 2LL * kFftWeight + 2LL * l.parts;
    return (int) (total * l.pos / l.size);
}

void SpaceConvolver::runLateTask(Level& l, int task)
{
    const int macs = 2 * ((l.parts + 1) / 2);
    if (task == 0)
        l.transformInputs(l.slot);
    else if (task <= macs)
    {
        const int partition = 2 * ((task - 1) / 2);
        l.accumulate((task - 1) % 2, partition, (l.slot - partition + l.parts) % l.parts,
                     std::min(2, l.parts - partition));
    }
    else
        l.transformOutputs(l.channels[0].nextOutput.data(), l.channels[1].nextOutput.data());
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
        e.accumulate(0, e.done + 1, slot, count);
        e.accumulate(1, e.done + 1, slot, count);
        e.done += count;
    }
    if (e.pos < e.size)
        return;
    e.slot = (e.slot + 1) % e.parts;
    e.block = (e.block + 1) % 3;
    e.transformInputs(e.slot);
    for (int ch = 0; ch < 2; ++ch)
        e.accumulate(ch, 0, e.slot, 1);
    e.transformOutputs(e.channels[0].output.data(), e.channels[1].output.data());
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
    const auto levels = (size_t) levelCount() - 1; // the active later levels
    int offset = 0;
    while (offset < numSamples)
    {
        int m = std::min(numSamples - offset, early.size - early.pos);
        for (size_t i = 0; i < levels; ++i)
            m = std::min(m, later[i].size - later[i].pos);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Every level takes the input before the output overwrites it (in and out may be one).
            std::copy(in[ch] + offset, in[ch] + offset + m, early.writePosition(ch));
            for (size_t i = 0; i < levels; ++i)
                std::copy(in[ch] + offset, in[ch] + offset + m, later[i].writePosition(ch));
            const auto& e = early.channels[ch];
            std::copy(e.output.begin() + early.pos, e.output.begin() + early.pos + m, out[ch] + offset);
            for (size_t i = 0; i < levels; ++i)
            {
                const float* played = later[i].channels[ch].output.data() + later[i].pos;
                juce::FloatVectorOperations::add(out[ch] + offset, played, m);
            }
        }
        processEarly(m);
        for (size_t i = 0; i < levels; ++i)
            processLate(later[i], m);
        offset += m;
    }
}

void SpaceConvolver::skipSilence(int numSamples)
{
    // All state is zeros: only the positions move, and every spectrum counts as silent, as it
    // would after processing the silence.
    const auto skip = [numSamples](Level& l)
    {
        l.pos += numSamples;
        l.slot = (l.slot + l.pos / l.size) % l.parts;
        l.block = (l.block + l.pos / l.size) % 3;
        l.pos %= l.size;
        for (auto& c : l.channels)
            Level::markSilent(c);
    };
    skip(early);
    early.done = earlyTarget();
    for (Level& l : later)
    {
        if (! l.active())
            continue;
        skip(l);
        // Where the schedule would stand at this position, had the silence been processed.
        l.done = 0;
        l.task = 0;
        const int tasks = lateTaskCount(l);
        for (const int target = lateTarget(l); l.task < tasks && l.done + lateTaskWeight(l, l.task) <= target; ++l.task)
            l.done += lateTaskWeight(l, l.task);
    }
}

void SpaceConvolver::reset()
{
    early.clear();
    for (auto& l : later)
        l.clear();
    early.done = earlyTarget();
}
} // namespace tarvex

#include "engine/SpaceConvolver.h"

#include "engine/QuietCount.h"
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
// The pieces of a later level's work: about this many samples, bins or transform points each.
constexpr int kPiece = 2048;

// Costs of the pieces in products of one bin (as timed in the convolver at 48 kHz): a join or
// split of one sample or bin, which meets memory the level last touched a partition ago, and a
// unit of SlicedFft's sliceCost.
constexpr int kCopyWeightPercent = 150;
constexpr int kSliceCostPercent = 27;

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
        return MultiplyAddKernels{
            {{multiplyAddAvx<1, false>, multiplyAddAvx<2, false>}, {multiplyAddAvx<1, true>, multiplyAddAvx<2, true>}}};
    return MultiplyAddKernels{
        {{multiplyAddSse2<1, false>, multiplyAddSse2<2, false>}, {multiplyAddSse2<1, true>, multiplyAddSse2<2, true>}}};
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

void SpaceConvolver::Level::prepare(const PartitionedResponse::Level& level)
{
    spec = &level;
    size = level.size;
    bins = level.bins;
    parts = level.parts;
    if (parts == 0)
        return;
    for (auto& c : channels)
        c.silentSlot.assign((size_t) parts, 1);
    if (level.sliced != nullptr)
        makeSchedule();
}

template <typename Place>
void SpaceConvolver::Level::placeBuffers(Place&& place)
{
    if (parts == 0)
        return;
    const size_t spectra = (size_t) parts * (size_t) bins;
    for (auto& c : channels)
    {
        place(c.output, (size_t) size);
        place(c.inputRe, spectra);
        place(c.inputIm, spectra);
    }
    if (spec->sliced == nullptr)
    {
        place(sums, (size_t) (4 * bins));
        return;
    }
    // A later level transforms in arrays of its own.
    const size_t own = 2 * (size_t) spec->sliced->layout().bufferPoints();
    place(fftTime, own);
    place(fftFreq, own);
}

void SpaceConvolver::Level::pointSumsAt(float* at)
{
    // Sums of both channels, real and imaginary parts: 4 × bins floats, which fit in the 2 × 2S
    // floats of a later level's fftFreq.
    for (size_t ch = 0; ch < 2; ++ch)
    {
        channels[ch].accRe = at + (2 * ch) * (size_t) bins;
        channels[ch].accIm = at + (2 * ch + 1) * (size_t) bins;
    }
}

void SpaceConvolver::Level::makeSchedule()
{
    // Pieces of [0, total) of about kPiece each; a piece never straddles a block of input.
    const auto pieces = [](Task::Step step, int total, int piece, int weightPercent, std::vector<Task>& into)
    {
        for (int from = 0; from < total; from += piece)
        {
            const int count = std::min(piece, total - from);
            into.push_back({step, 0, from, count, std::max(1, count * weightPercent / 100)});
        }
    };
    const int piece = std::min(kPiece, size);
    const SlicedFft& fft = *spec->sliced;
    schedule.clear();
    pieces(Task::joinInput, 2 * size, piece, kCopyWeightPercent, schedule);
    for (int i = 0; i < fft.slices(); ++i)
        schedule.push_back({Task::forwardSlice, i, 0, 0, fft.sliceCost(false, i) * kSliceCostPercent / 100});
    pieces(Task::splitInput, bins, piece, kCopyWeightPercent, schedule);
    for (int pair = 0; 2 * pair < parts; ++pair)
        for (int ch = 0; ch < 2; ++ch)
        {
            const int terms = std::min(2, parts - 2 * pair);
            const size_t first = schedule.size();
            pieces(Task::products, bins, piece, 100 * terms, schedule);
            for (size_t t = first; t < schedule.size(); ++t)
                schedule[t].index = 2 * pair + ch;
        }
    pieces(Task::joinOutput, bins, piece, kCopyWeightPercent, schedule);
    for (int i = 0; i < fft.slices(); ++i)
        schedule.push_back({Task::backwardSlice, i, 0, 0, fft.sliceCost(true, i) * kSliceCostPercent / 100});
    pieces(Task::splitOutput, size, piece, kCopyWeightPercent, schedule);
    totalWeight = 0;
    for (const Task& t : schedule)
        totalWeight += t.weight;
}

void SpaceConvolver::Level::clear()
{
    const size_t spectra = (size_t) parts * (size_t) bins;
    for (auto& c : channels)
    {
        std::fill(c.output, c.output + size, 0.0f);
        std::fill(c.inputRe, c.inputRe + spectra, 0.0f);
        std::fill(c.inputIm, c.inputIm + spectra, 0.0f);
    }
    markSilent();
}

void SpaceConvolver::Level::markSilent()
{
    for (auto& c : channels)
    {
        std::fill(c.silentSlot.begin(), c.silentSlot.end(), 1);
        c.heard = {};
        c.sounds = false;
    }
    inputSilent = true;
}

void SpaceConvolver::Level::nextBlock()
{
    block = (block + 1) % 3;
    start = (start + size) % historyLength;
}

void SpaceConvolver::Level::joinOlderBefore(int end)
{
    // The schedule starts with the older block's pieces; end never passes the block's size, so the
    // newer block's pieces (from size on) wait for their turn.
    for (; task < (int) schedule.size(); ++task)
    {
        const Task& t = schedule[(size_t) task];
        if (t.step != Task::joinInput || t.from >= end)
            return;
        done += t.weight;
        run(t);
    }
}

void SpaceConvolver::Level::transformInputs(int toSlot)
{
    // The two blocks before the one being written, oldest first.
    const size_t older = (size_t) olderStart(), newer = (size_t) newerStart();
    bool anySound = false;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Silent input has an all-zero spectrum: its products add nothing and are skipped.
        const bool silent = allZero(history[ch] + older, size) && allZero(history[ch] + newer, size);
        channels[ch].silentSlot[(size_t) toSlot] = silent;
        anySound = anySound || ! silent;
    }
    if (! anySound)
        return;
    const float *l = history[0], *r = history[1];
    joinComplex(l + older, r + older, fftTime, size);
    joinComplex(l + newer, r + newer, fftTime + 2 * size, size);
    fftwf_execute_dft(spec->forward, reinterpret_cast<fftwf_complex*>(fftTime),
                      reinterpret_cast<fftwf_complex*>(fftFreq));
    const size_t at = (size_t) toSlot * bins;
    auto &left = channels[0], &right = channels[1];
    splitStereo(fftFreq, size, 0, bins, left.inputRe + at, left.inputIm + at, right.inputRe + at, right.inputIm + at);
}

bool SpaceConvolver::Level::accumulate(int ch, int partition, int fromSlot, int count, int fromBin, int binCount,
                                       bool fresh)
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
        const size_t h = (size_t) (partition + i) * bins + (size_t) fromBin,
                     x = (size_t) slot * bins + (size_t) fromBin;
        products[live++] = {spec->filterRe[(size_t) ch].data() + h, spec->filterIm[(size_t) ch].data() + h,
                            c.inputRe + x, c.inputIm + x};
    }
    if (live == 0)
        return false;
    multiplyAdd[fresh][(size_t) (live - 1)](binCount, products, c.accRe + fromBin, c.accIm + fromBin);
    c.sounds = true;
    return true;
}

void SpaceConvolver::Level::transformOutputs(float* left, float* right)
{
    float* destinations[2] = {left, right};
    auto &l = channels[0], &r = channels[1];
    if (! l.sounds && ! r.sounds)
    {
        std::fill(left, left + size, 0.0f);
        std::fill(right, right + size, 0.0f);
        return;
    }
    // A channel without products has zero sums, so the other one's comes out on its own.
    for (auto& c : channels)
        if (! c.sounds)
        {
            std::fill(c.accRe, c.accRe + bins, 0.0f);
            std::fill(c.accIm, c.accIm + bins, 0.0f);
        }
    joinStereo(l.accRe, l.accIm, r.accRe, r.accIm, size, 0, bins, fftFreq);
    fftwf_execute_dft(spec->inverse, reinterpret_cast<fftwf_complex*>(fftFreq),
                      reinterpret_cast<fftwf_complex*>(fftTime));
    // Overlap-save: the second half of the circular result is the linear convolution.
    splitComplex(fftTime + 2 * size, left, right, size);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& c = channels[ch];
        if (! c.sounds) // exact silence, not the rounding of the other channel's transform
            std::fill(destinations[ch], destinations[ch] + size, 0.0f);
        c.sounds = false;
    }
}

void SpaceConvolver::Level::run(const Task& t)
{
    // The transform runs in fftTime (input and result) with fftFreq between its passes.
    float* const a = fftTime;
    auto &left = channels[0], &right = channels[1];
    switch (t.step)
    {
    case Task::joinInput:
        if (t.from == 0)
        {
            // The two blocks before the one being written: silent ones need no transform.
            const int older = (block + 1) % 3, newer = (block + 2) % 3;
            for (auto& c : channels)
                c.silentSlot[(size_t) slot] = ! c.heard[(size_t) older] && ! c.heard[(size_t) newer];
            inputSilent = left.silentSlot[(size_t) slot] && right.silentSlot[(size_t) slot];
        }
        if (! inputSilent)
        {
            const int from = t.from < size ? olderStart() : newerStart(), row = spec->sliced->layout().columns;
            for (int m = t.from; m < t.from + t.count; m += row)
            {
                const size_t at = (size_t) (from + m % size);
                joinComplex(history[0] + at, history[1] + at, a + 2 * spec->sliced->position(m), row);
            }
        }
        break;
    case Task::forwardSlice:
        if (! inputSilent)
            spec->sliced->run(false, t.index, a, fftFreq);
        break;
    case Task::splitInput:
        if (! inputSilent)
        {
            const size_t at = (size_t) slot * bins;
            spec->sliced->splitStereo(a, t.from, t.from + t.count, left.inputRe + at, left.inputIm + at,
                                      right.inputRe + at, right.inputIm + at);
        }
        break;
    case Task::products:
    {
        const int partition = 2 * (t.index / 2), ch = t.index % 2;
        Channel& c = channels[ch];
        if (t.from == 0) // the pair starts the sums afresh unless an earlier one had products
            c.freshPair = ! c.sounds;
        accumulate(ch, partition, (slot - partition + parts) % parts, std::min(2, parts - partition), t.from, t.count,
                   c.freshPair);
        break;
    }
    case Task::joinOutput:
        if (! (left.sounds || right.sounds))
            break;
        // A channel without products has zero sums, so the other one's comes out on its own.
        for (auto& c : channels)
            if (! c.sounds)
            {
                std::fill(c.accRe + t.from, c.accRe + t.from + t.count, 0.0f);
                std::fill(c.accIm + t.from, c.accIm + t.from + t.count, 0.0f);
            }
        spec->sliced->joinStereo(left.accRe, left.accIm, right.accRe, right.accIm, t.from, t.from + t.count, a);
        break;
    case Task::backwardSlice:
        if (left.sounds || right.sounds)
            spec->sliced->run(true, t.index, a, fftFreq);
        break;
    case Task::splitOutput:
    {
        // Overlap-save: the second half of the circular result is the linear convolution.
        float* l = left.output + t.from;
        float* r = right.output + t.from;
        if (left.sounds || right.sounds)
            for (int i = 0, row = spec->sliced->layout().columns; i < t.count; i += row)
                splitComplex(a + 2 * spec->sliced->position(size + t.from + i), l + i, r + i, row);
        // A channel without products is exactly silent, not the other one's rounding.
        if (! left.sounds)
            std::fill(l, l + t.count, 0.0f);
        if (! right.sounds)
            std::fill(r, r + t.count, 0.0f);
        if (t.from + t.count == size)
            left.sounds = right.sounds = false;
        break;
    }
    }
}

SpaceConvolver::SpaceConvolver(std::shared_ptr<const PartitionedResponse> response) : room(std::move(response))
{
    early.prepare(room->early());
    const auto& levels = room->later();
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i].active())
            later[i].prepare(levels[i]);

    // Every buffer in one zeroed block, each at a multiple of 64 bytes (as aligned as FFTW's own
    // arrays): a first pass over the buffers counts, the second places them.
    const auto padded = [](size_t floats) { return (floats + 15) / 16 * 16; };
    size_t total = 0;
    historyLength = 2 * early.size;
    for (const auto& l : later)
        historyLength = std::max(historyLength, 2 * l.size);
    const auto placeAll = [&](auto&& place)
    {
        const size_t points = 2 * (size_t) early.size;
        place(fftTime, 2 * points);
        place(fftFreq, 2 * points);
        for (float*& h : history)
            place(h, (size_t) historyLength);
        early.placeBuffers(place);
        for (auto& l : later)
            l.placeBuffers(place);
    };
    placeAll([&](float*&, size_t floats) { total += padded(floats); });
    memory = ZeroedMemory(total * sizeof(float));
    float* next = memory.floats();
    placeAll(
        [&](float*& at, size_t floats)
        {
            at = next;
            next += padded(floats);
        });
    early.fftTime = fftTime;
    early.fftFreq = fftFreq;
    early.pointSumsAt(early.sums);
    for (auto& l : later)
        if (l.active())
            l.pointSumsAt(l.fftFreq);
    const auto readHistory = [this](Level& l)
    {
        l.history[0] = history[0];
        l.history[1] = history[1];
        l.historyLength = historyLength;
    };
    readHistory(early);
    for (auto& l : later)
        readHistory(l);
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

int SpaceConvolver::Level::target() const
{
    // Work due by this point of the block: a share proportional to the samples in, all at its end.
    return pos >= size ? (int) totalWeight : (int) (totalWeight * pos / size);
}

void SpaceConvolver::Level::rewindSchedule()
{
    done = 0;
    task = 0;
    for (const int due = target(); task < (int) schedule.size() && done + schedule[(size_t) task].weight <= due; ++task)
        done += schedule[(size_t) task].weight;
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
        for (int ch = 0; ch < 2; ++ch)
            e.accumulate(ch, e.done + 1, slot, count, 0, e.bins, ! e.channels[ch].sounds);
        e.done += count;
    }
    if (e.pos < e.size)
        return;
    e.slot = (e.slot + 1) % e.parts;
    e.nextBlock();
    e.transformInputs(e.slot);
    for (int ch = 0; ch < 2; ++ch)
        e.accumulate(ch, 0, e.slot, 1, 0, e.bins, ! e.channels[ch].sounds);
    e.transformOutputs(e.channels[0].output, e.channels[1].output);
    e.pos = 0;
    e.done = 0;
}

void SpaceConvolver::processLate(Level& l, int m)
{
    l.pos += m;
    const int tasks = (int) l.schedule.size();
    for (const int due = l.target(); l.task < tasks && l.done + l.schedule[(size_t) l.task].weight <= due; ++l.task)
    {
        const Task& t = l.schedule[(size_t) l.task];
        if (t.step == Task::splitOutput && t.from + t.count > l.pos)
            break; // the samples it replaces have yet to play
        l.done += t.weight;
        l.run(t);
    }
    if (l.pos < l.size)
        return;
    // The block computed during this period plays during the next; the input block just
    // completed is transformed during the next.
    l.slot = (l.slot + 1) % l.parts;
    l.nextBlock();
    for (auto& c : l.channels)
        c.heard[(size_t) l.block] = false; // its samples are written anew from now on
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
        for (size_t i = 0; i < levels; ++i)
            if (2 * later[i].size == historyLength)
                later[i].joinOlderBefore(later[i].pos + m);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The history takes the input before the output overwrites it (in and out may be one).
            const bool heard = ! spanIsZero(in[ch] + offset, m);
            std::copy(in[ch] + offset, in[ch] + offset + m, history[ch] + historyAt);
            for (size_t i = 0; i < levels; ++i)
            {
                Level& l = later[i];
                l.channels[ch].heard[(size_t) l.block] = l.channels[ch].heard[(size_t) l.block] || heard;
            }
            const auto& e = early.channels[ch];
            std::copy(e.output + early.pos, e.output + early.pos + m, out[ch] + offset);
            for (size_t i = 0; i < levels; ++i)
            {
                const float* played = later[i].channels[ch].output + later[i].pos;
                juce::FloatVectorOperations::add(out[ch] + offset, played, m);
            }
        }
        historyAt = (historyAt + m) % historyLength; // a block boundary of every level is never crossed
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
        const int blocks = l.pos / l.size;
        l.slot = (l.slot + blocks) % l.parts;
        l.block = (l.block + blocks) % 3;
        l.start = (int) ((l.start + (long long) blocks * l.size) % l.historyLength);
        l.pos %= l.size;
        l.markSilent();
    };
    historyAt = (int) ((historyAt + (long long) numSamples) % historyLength);
    skip(early);
    early.done = earlyTarget();
    for (Level& l : later)
        if (l.active())
        {
            skip(l);
            l.rewindSchedule(); // where the schedule would stand, had the silence been processed
        }
}

void SpaceConvolver::reset()
{
    for (float* h : history)
        std::fill(h, h + historyLength, 0.0f);
    early.clear();
    for (auto& l : later)
        l.clear();
    early.done = earlyTarget();
}
} // namespace tarvex

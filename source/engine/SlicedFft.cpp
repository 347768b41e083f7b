#include "engine/SlicedFft.h"

#include "engine/StereoSpectra.h"
#include "engine/VectorTypes.h"

#include <fftw3.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvex
{
namespace
{
constexpr int kSlicePoints = 2048;
constexpr int kPad = 8; // complex values: 64 bytes, so that padded rows stay aligned for FFTW

/** a[i] ·= t[i] (forward) or ·= conj(t[i]) (backward) over count (even) interleaved complex
    values, two at a time. */
template <bool Conjugate>
void twiddle(float* a, const float* t, int count)
{
    // (xr + i·xi)(wr ± i·wi) = (xr·wr ∓ xi·wi) + i·(xi·wr ± xr·wi)
    const Float4 sign = Conjugate ? Float4{1.0f, -1.0f, 1.0f, -1.0f} : Float4{-1.0f, 1.0f, -1.0f, 1.0f};
    for (int i = 0; i < count; i += 2)
    {
        Float4 x, w;
        std::memcpy(&x, a + 2 * i, sizeof x);
        std::memcpy(&w, t + 2 * i, sizeof w);
        const Float4 re = __builtin_shufflevector(w, w, 0, 0, 2, 2), im = __builtin_shufflevector(w, w, 1, 1, 3, 3);
        const Float4 swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2);
        const Float4 y = x * re + swapped * im * sign;
        std::memcpy(a + 2 * i, &y, sizeof y);
    }
}

int log2Of(int points)
{
    int bits = 0;
    while ((1 << bits) < points)
        ++bits;
    return bits;
}

fftwf_complex* complexAt(float* x, int point)
{
    return reinterpret_cast<fftwf_complex*>(x + 2 * (size_t) point);
}
} // namespace

FftCut::FftCut(int points)
{
    rows = 1 << ((log2Of(points) + 1) / 2);
    columns = std::max(1, points / rows);
    rowStride = columns + kPad;
    columnStride = rows + kPad;
    columnsPerSlice = std::clamp(kSlicePoints / rows, 1, columns);
    rowsPerSlice = std::clamp(kSlicePoints / columns, 1, rows);
}

int FftCut::bufferPoints() const
{
    return std::max(rows * rowStride, columns * columnStride);
}

SlicedFft::SlicedFft(int points) : n(points), cut(points)
{
    const int R = cut.rows, C = cut.columns;
    // Slices start at multiples of 8 points, and so of 64 bytes: FFTW runs its plans on arrays as
    // aligned as the ones they were made on.
    jassert(R * C == n && C >= 8 && cut.columnsPerSlice % 8 == 0 && cut.rowsPerSlice % 8 == 0);
    twiddles.resize((size_t) (2 * n));
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < R; ++k)
        {
            const double angle = -2.0 * M_PI * (double) ((long long) c * k % n) / (double) n;
            twiddles[(size_t) (2 * (c * R + k))] = (float) std::cos(angle);
            twiddles[(size_t) (2 * (c * R + k) + 1)] = (float) std::sin(angle);
        }

    const size_t size = (size_t) cut.bufferPoints();
    float* a = reinterpret_cast<float*>(fftwf_alloc_complex(size));
    float* b = reinterpret_cast<float*>(fftwf_alloc_complex(size));
    FftPlan plans[4];
    const auto shapes = passes(cut);
    for (size_t i = 0; i < shapes.size(); ++i)
    {
        const FftPass& p = shapes[i];
        plans[i] = planComplexFfts(p.points, p.count, p.fromA ? a : b, p.inStride, p.inDistance, p.fromA ? b : a,
                                   p.outStride, p.outDistance, p.sign);
    }
    columnPlans[0] = plans[0].plan;
    rowPlans[0] = plans[1].plan;
    rowPlans[1] = plans[2].plan;
    columnPlans[1] = plans[3].plan;
    shipped = std::all_of(std::begin(plans), std::end(plans), [](const FftPlan& p) { return p.shipped; });
    fftwf_free(a);
    fftwf_free(b);
}

std::array<FftPass, 4> SlicedFft::passes(const FftCut& cut)
{
    const int R = cut.rows, C = cut.columns, P = cut.rowStride, Q = cut.columnStride;
    const int cps = cut.columnsPerSlice, rps = cut.rowsPerSlice;
    // Forward: columns of a (stride P) into rows of b (padded to Q), then across b (stride Q) into
    // rows of the spectrum in a. Backward: the same in reverse.
    return {FftPass{R, cps, P, 1, 1, Q, FFTW_FORWARD, true}, FftPass{C, rps, Q, 1, 1, C, FFTW_FORWARD, false},
            FftPass{C, rps, 1, C, Q, 1, FFTW_BACKWARD, true}, FftPass{R, cps, 1, Q, P, 1, FFTW_BACKWARD, false}};
}

SlicedFft::~SlicedFft()
{
    for (int way = 0; way < 2; ++way)
    {
        destroyFftPlan(columnPlans[way]);
        destroyFftPlan(rowPlans[way]);
    }
}

int SlicedFft::sliceCost(bool backward, int slice) const
{
    // The twiddles go with the columns and cost about three radix-2 steps.
    constexpr int twiddleCost = 3;
    const bool columns = backward ? slice >= cut.rowSlices() : slice < cut.columnSlices();
    return kSlicePoints * (columns ? log2Of(cut.rows) + twiddleCost : log2Of(cut.columns));
}

void SlicedFft::run(bool backward, int slice, float* a, float* b) const
{
    const int R = cut.rows, C = cut.columns, Q = cut.columnStride;
    const int cps = cut.columnsPerSlice, rps = cut.rowsPerSlice;
    if (! backward)
    {
        if (slice < cut.columnSlices())
        {
            // Columns c0 .. c0 + cps of the time signal, each into its own row of b.
            const int c0 = slice * cps;
            fftwf_execute_dft(columnPlans[0], complexAt(a, c0), complexAt(b, c0 * Q));
            for (int c = c0; c < c0 + cps; ++c)
                twiddle<false>(b + 2 * (size_t) (c * Q), twiddles.data() + 2 * (size_t) (c * R), R);
            return;
        }
        const int k0 = (slice - cut.columnSlices()) * rps;
        fftwf_execute_dft(rowPlans[0], complexAt(b, k0), complexAt(a, k0 * C));
        return;
    }
    // Backward: the rows first, then the columns, so that the slices of one way mirror the other's.
    if (slice < cut.rowSlices())
    {
        const int k0 = slice * rps;
        fftwf_execute_dft(rowPlans[1], complexAt(a, k0 * C), complexAt(b, k0));
        return;
    }
    const int c0 = (slice - cut.rowSlices()) * cps;
    for (int c = c0; c < c0 + cps; ++c)
        twiddle<true>(b + 2 * (size_t) (c * Q), twiddles.data() + 2 * (size_t) (c * R), R);
    fftwf_execute_dft(columnPlans[1], complexAt(b, c0 * Q), complexAt(a, c0));
}

template <typename Run>
void SlicedFft::runsOfBins(int from, int to, Run run) const
{
    // Bins in the spectrum's order and the runs of positions they sit at, each meeting its mirror
    // image n − K at a run of positions going the other way: bin 0 (itself), bins 1 .. C/2 − 1 of
    // row 0 (its own second half), bin C/2 (itself), then rows k = 1 .. R/2 (row R − k backwards;
    // only half of row R/2, which mirrors itself).
    const int R = cut.rows, C = cut.columns;
    const auto segment = [&](int firstBin, int at, int mirror, int count)
    {
        const int lo = std::max(from, firstBin), hi = std::min(to, firstBin + count);
        if (lo < hi)
            run(lo, at + (lo - firstBin), mirror - (lo - firstBin), hi - lo);
    };
    segment(0, 0, 0, 1);
    segment(1, 1, C - 1, C / 2 - 1);
    segment(C / 2, C / 2, C / 2, 1);
    for (int k = 1, bin = C / 2 + 1; k <= R / 2 && bin < to; bin += C, ++k)
        segment(bin, k * C, (R - k) * C + C - 1, k < R / 2 ? C : C / 2);
}

void SlicedFft::splitStereo(const float* z, int from, int to, float* leftRe, float* leftIm, float* rightRe,
                            float* rightIm) const
{
    runsOfBins(from, to,
               [&](int bin, int at, int mirror, int count)
               { splitMirrored(z, at, mirror, count, leftRe + bin, leftIm + bin, rightRe + bin, rightIm + bin); });
}

void SlicedFft::joinStereo(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm,
                           int from, int to, float* z) const
{
    runsOfBins(from, to,
               [&](int bin, int at, int mirror, int count)
               { joinMirrored(leftRe + bin, leftIm + bin, rightRe + bin, rightIm + bin, count, z, at, mirror); });
}
} // namespace tarvex

#pragma once

#include "engine/FftPlans.h"

#include <array>
#include <vector>

namespace tarvex
{
/** How SlicedFft lays out a transform of n points (a power of two, at least 128): n = rows ×
    columns, rows the larger factor when they differ; rows of the time signal padded to
    rowStride and columns of the intermediate result to columnStride (8 points more, so that no
    pass strides through memory by a power of two, which would make every access a cache miss);
    and how many columns or rows a slice of each pass transforms (2048 points a slice). */
struct FftCut
{
    int rows = 1, columns = 1;
    int rowStride = 1, columnStride = 1;
    int columnsPerSlice = 1, rowsPerSlice = 1;

    explicit FftCut(int points);
    int columnSlices() const { return columns / columnsPerSlice; }
    int rowSlices() const { return rows / rowsPerSlice; }
    /** Complex values each of SlicedFft's two arrays holds. */
    int bufferPoints() const;
};

/** One of SlicedFft's FFTW plans: `count` transforms of `points` from one of its arrays (a or b)
    into the other, strides and distances in complex values (see planComplexFfts). */
struct FftPass
{
    int points, count, inStride, inDistance, outStride, outDistance, sign;
    bool fromA;
};

/** A complex FFT of n points cut into slices of about equal cost that may run in separate calls,
    so that a long transform never lands in one audio block: the four-step algorithm. With
    n = R · C, time point m = C · r + c and bin K = k + R · j (r, k < R; c, j < C),
      X[K] = Σ_c e^(∓2πi·c·j/C) · e^(∓2πi·c·k/n) · Σ_r x[C·r + c] · e^(∓2πi·r·k/R)
    (− forward, + backward, unnormalised like FFTW): R-point transforms down the columns, the
    twiddle factors, C-point transforms across. Each pass is cut into slices of whole columns or
    rows, each slice one FFTW plan of several short transforms side by side, and the layouts are
    padded (FftCut) so that their strides never meet the cache's power-of-two sets; the result
    equals FFTW's whole transform within float rounding (not bit for bit).

    Layouts. The time signal: point m at position(m), rows padded. The spectrum, in the order the
    last pass leaves it: position k · C + j holds bin k + R · j. Whatever multiplies spectra bin
    by bin does not care; splitStereo and joinStereo part and join two real signals' spectra in
    this order, keeping the S + 1 = n / 2 + 1 bins a real signal needs (rows 0 .. R / 2 less the
    mirror images within rows 0 and R / 2).

    Data flow: forward from the time signal in a to the spectrum in a, backward from a spectrum in
    a to the time signal in a, through b each time (both FFTW-aligned, bufferPoints() complex
    values). Slices must run in order, 0 .. slices() − 1; between them the caller may do anything
    that leaves a and b alone.

    Immutable once built (planning takes FFTW's planner lock: message thread); run, splitStereo and
    joinStereo belong to the audio thread and may run on several threads at once on different
    arrays. */
class SlicedFft
{
public:
    explicit SlicedFft(int points);
    ~SlicedFft();
    SlicedFft(const SlicedFft&) = delete;
    SlicedFft& operator=(const SlicedFft&) = delete;

    /** Its four plans: forward columns and rows, backward rows and columns. The shipped wisdom
        is searched for these. */
    static std::array<FftPass, 4> passes(const FftCut& cut);

    int points() const { return n; }
    const FftCut& layout() const { return cut; }
    /** Where time point m sits in a (complex values); a row of C points is contiguous. */
    int position(int m) const { return m / cut.columns * cut.rowStride + m % cut.columns; }

    /** Slices of either way: forward one pass over the columns, then one over the rows; backward
        the rows, then the columns. */
    int slices() const { return cut.columnSlices() + cut.rowSlices(); }
    /** A slice's cost: its points, once for each radix-2 step of its transforms, plus the twiddles. */
    int sliceCost(bool backward, int slice) const;
    bool shippedPlans() const { return shipped; }

    /** Runs slice `slice` of the forward (sign −1) or backward (+1) transform of a, using b. */
    void run(bool backward, int slice, float* a, float* b) const;

    /** Bins from .. to − 1 (of 0 .. n / 2, in this order) of the spectra of the left and right
        signals whose complex sum x = left + i · right has the spectrum z (see StereoSpectra.h). */
    void splitStereo(const float* z, int from, int to, float* leftRe, float* leftIm, float* rightRe,
                     float* rightIm) const;
    /** The way back: positions of z for bins from .. to − 1 and their mirrors. */
    void joinStereo(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int from,
                    int to, float* z) const;

private:
    template <typename Run>
    void runsOfBins(int from, int to, Run run) const;

    int n = 0;
    FftCut cut;
    std::vector<float> twiddles; // e^(−2πi·c·k/n) at c · R + k, interleaved
    // By way (forward, backward): the transforms down the columns and across the rows.
    fftwf_plan columnPlans[2] = {nullptr, nullptr}, rowPlans[2] = {nullptr, nullptr};
    bool shipped = false;
};
} // namespace tarvex

#pragma once

#include <mutex>
#include <string>

typedef struct fftwf_plan_s* fftwf_plan;

namespace tarvex
{
/** FFTW's planner is not thread-safe: every plan made with our copy of FFTW (linked into the plug-in
    with its symbols hidden, so no other plug-in in the host shares it), ours or a tool's, is made
    and destroyed under this one lock. Never held on the audio thread. */
std::mutex& fftwPlannerLock();

/** Transform lengths the shipped plans cover: every power of two in this range. */
constexpr int kShortestShippedFft = 32, kLongestShippedFft = 65536;
/** Transform lengths whose SlicedFft plans the shipped wisdom covers: every power of two from
    this one (the rooms' shortest later level at 44.1 and 48 kHz) to kLongestShippedFft. */
constexpr int kShortestSlicedFft = 4096;

/** A complex FFT of `points` points, out of place from `in` to `out` (FFTW-aligned arrays of that
    many interleaved complex values), forward (sign −1) or backward (+1), unnormalised.

    FFTW's quick estimate plans long transforms two to three times slower than its patient search
    (which takes seconds to minutes per length, and chooses by timing, so two runs could differ).
    The program therefore ships the patient search's results (FFTW's "wisdom", made once by
    alveriq-fft-wisdom): a length they cover is planned from them at once, with the same plan every
    time on every processor they suit. Any other length, or a processor without the instructions
    they name, or another FFTW, gets the estimate. Takes the planner lock. */
struct FftPlan
{
    fftwf_plan plan = nullptr;
    bool shipped = false; // planned from the shipped wisdom
};
FftPlan planComplexFft(int points, float* in, float* out, int sign);

/** `count` complex FFTs of `points` points each, out of place, as one plan: transform j reads
    in[j · inDistance + i · inStride] for i = 0 .. points − 1 and writes out[j · outDistance +
    k · outStride] (strides and distances in complex values). Planned like planComplexFft, from the
    shipped wisdom where it covers the shape. For SlicedFft. */
FftPlan planComplexFfts(int points, int count, float* in, int inStride, int inDistance, float* out, int outStride,
                        int outDistance, int sign);

/** Destroys a plan of planComplexFft (nullptr does nothing). Takes the planner lock. */
void destroyFftPlan(fftwf_plan plan);

/** Runs FFTW's patient search on every shipped length both ways, whole and as SlicedFft cuts it,
    and returns the wisdom, as the text of the file the build embeds. Minutes of work; for
    alveriq-fft-wisdom. */
std::string searchShippedWisdom();
} // namespace tarvex

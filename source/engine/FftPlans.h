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

/** Destroys a plan of planComplexFft (nullptr does nothing). Takes the planner lock. */
void destroyFftPlan(fftwf_plan plan);

/** Runs FFTW's patient search on every shipped length both ways and returns the wisdom, as the
    text of the file the build embeds. Minutes of work; for alveriq-fft-wisdom. */
std::string searchShippedWisdom();
} // namespace tarvex

#include "engine/FftPlans.h"

#include "engine/SlicedFft.h"

#include <fftw3.h>

#include <cstdlib>

namespace tarvex
{
namespace
{
/** The patient search's results for every shipped length, as alveriq-fft-wisdom wrote them. */
const char* const kShippedWisdom =
#include "engine/ShippedFftWisdom.inc"
    ;

/** Called under the planner lock. A wisdom FFTW cannot read (another version of FFTW) is ignored. */
void importShippedWisdomOnce()
{
    static bool imported = false;
    if (! imported)
        fftwf_import_wisdom_from_string(kShippedWisdom);
    imported = true;
}

fftwf_plan plan(int points, float* in, float* out, int sign, unsigned flags)
{
    return fftwf_plan_dft_1d(points, reinterpret_cast<fftwf_complex*>(in), reinterpret_cast<fftwf_complex*>(out), sign,
                             flags);
}

fftwf_plan planMany(int points, int count, float* in, int inStride, int inDistance, float* out, int outStride,
                    int outDistance, int sign, unsigned flags)
{
    return fftwf_plan_many_dft(1, &points, count, reinterpret_cast<fftwf_complex*>(in), nullptr, inStride, inDistance,
                               reinterpret_cast<fftwf_complex*>(out), nullptr, outStride, outDistance, sign, flags);
}

/** SlicedFft's plans for `points`, on FFTW-aligned arrays. */
void planSlicedShapes(int points, unsigned flags)
{
    const FftCut cut(points);
    float* a = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) cut.bufferPoints()));
    float* b = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) cut.bufferPoints()));
    for (const FftPass& p : SlicedFft::passes(cut))
        fftwf_destroy_plan(planMany(p.points, p.count, p.fromA ? a : b, p.inStride, p.inDistance, p.fromA ? b : a,
                                    p.outStride, p.outDistance, p.sign, flags));
    fftwf_free(a);
    fftwf_free(b);
}
} // namespace

std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

FftPlan planComplexFft(int points, float* in, float* out, int sign)
{
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    importShippedWisdomOnce();
    // Only from the wisdom (no search): nothing, where it does not cover this transform here.
    if (fftwf_plan shipped = plan(points, in, out, sign, FFTW_PATIENT | FFTW_WISDOM_ONLY))
        return {shipped, true};
    return {plan(points, in, out, sign, FFTW_ESTIMATE), false};
}

FftPlan planComplexFfts(int points, int count, float* in, int inStride, int inDistance, float* out, int outStride,
                        int outDistance, int sign)
{
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    importShippedWisdomOnce();
    if (fftwf_plan shipped = planMany(points, count, in, inStride, inDistance, out, outStride, outDistance, sign,
                                      FFTW_PATIENT | FFTW_WISDOM_ONLY))
        return {shipped, true};
    return {planMany(points, count, in, inStride, inDistance, out, outStride, outDistance, sign, FFTW_ESTIMATE), false};
}

void destroyFftPlan(fftwf_plan p)
{
    if (p == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    fftwf_destroy_plan(p);
}

std::string searchShippedWisdom()
{
    const std::lock_guard<std::mutex> hold(fftwPlannerLock());
    // From nothing: earlier wisdom (the shipped one, say) would be taken over unsearched.
    fftwf_forget_wisdom();
    for (int points = kShortestShippedFft; points <= kLongestShippedFft; points *= 2)
    {
        // The arrays the convolver plans on: FFTW-aligned, out of place.
        float* a = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) points));
        float* b = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) points));
        fftwf_destroy_plan(plan(points, a, b, FFTW_FORWARD, FFTW_PATIENT));
        fftwf_destroy_plan(plan(points, b, a, FFTW_BACKWARD, FFTW_PATIENT));
        fftwf_free(a);
        fftwf_free(b);
    }
    for (int points = kShortestSlicedFft; points <= kLongestShippedFft; points *= 2)
        planSlicedShapes(points, FFTW_PATIENT);
    char* text = fftwf_export_wisdom_to_string();
    std::string wisdom = text != nullptr ? text : "";
    std::free(text);
    return wisdom;
}
} // namespace tarvex

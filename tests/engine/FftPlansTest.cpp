/*
 * Checks that complex FFT plans compute the unnormalised DFT in both directions, for lengths with
 * and without a shipped plan. Each case plans a forward and a backward transform over the same two
 * buffers, then runs them in turn, so the backward check depends on the spectrum the forward run
 * left behind.
 */
#include "engine/FftPlans.h"
#include "engine/VectorTypes.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace tarvex::test
{
struct PlanCase
{
    const char* name;
    int points;
    bool shipped; // on a processor with AVX
};

class FftPlansTest : public testing::TestWithParam<PlanCase>
{
};

// Shipped or estimated, a plan must be the unnormalised DFT: a delayed impulse comes back as the
// matching phase ramp, and backward undoes forward up to the factor of the length.
TEST_P(FftPlansTest, PlanIsTheDiscreteFourierTransformBothWays)
{
    const auto& c = GetParam();
    // Each buffer holds interleaved real and imaginary floats, 2 * points in all. They are filled
    // only after planning, since FFTW planning can overwrite its arrays.
    auto* time = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) c.points));
    auto* freq = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) c.points));
    const FftPlan forward = planComplexFft(c.points, time, freq, FFTW_FORWARD);
    const FftPlan backward = planComplexFft(c.points, freq, time, FFTW_BACKWARD);
    ASSERT_NE(forward.plan, nullptr);
    ASSERT_NE(backward.plan, nullptr);
    // Without AVX the plan's origin is not checked, but the transform itself still is.
    if (hasAvx())
    {
        EXPECT_EQ(forward.shipped, c.shipped);
        EXPECT_EQ(backward.shipped, c.shipped);
    }

    const int delay = 3;
    std::fill(time, time + 2 * c.points, 0.0f);
    // Sample 3's real part is at index 6; its imaginary part at 7 stays zero.
    time[2 * delay] = 1.0f;
    fftwf_execute(forward.plan);
    double worst = 0.0;
    for (int k = 0; k < c.points; ++k)
    {
        // For 1000 points, bin 250 turns by -1.5π, so the expected value there is +i.
        const std::complex<double> expected = std::polar(1.0, -2.0 * M_PI * delay * k / c.points);
        worst = std::max(worst, std::abs(std::complex<double>(freq[2 * k], freq[2 * k + 1]) - expected));
    }
    EXPECT_LT(worst, 1e-4);

    fftwf_execute(backward.plan);
    // The round trip returns the impulse as the length itself, hence the division.
    for (int n = 0; n < c.points; ++n)
        ASSERT_NEAR(time[2 * n] / c.points, n == delay ? 1.0 : 0.0, 1e-5) << "sample " << n;

    destroyFftPlan(forward.plan);
    destroyFftPlan(backward.plan);
    fftwf_free(time);
    fftwf_free(freq);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftPlansTest,
                         testing::Values(PlanCase{"Shortest", kShortestShippedFft, true},
                                         PlanCase{"RoomEarly", 1024, true},
                                         PlanCase{"Longest", kLongestShippedFft, true},
                                         PlanCase{"LongerThanShipped", 2 * kLongestShippedFft, false},
                                         PlanCase{"NotAPowerOfTwo", 1000, false}),
                         [](const auto& test) { return std::string(test.param.name); });
} // namespace tarvex::test

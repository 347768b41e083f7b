#include "engine/SlicedFft.h"
#include "engine/StereoSpectra.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace tarvex::test
{
namespace
{
struct Buffers
{
    explicit Buffers(int n) : size(FftCut(n).bufferPoints())
    {
        std::fill(a, a + 2 * size, 0.0f);
        std::fill(b, b + 2 * size, 0.0f);
    }
    ~Buffers()
    {
        fftwf_free(a);
        fftwf_free(b);
    }
    int size;
    float* a = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) size));
    float* b = reinterpret_cast<float*>(fftwf_alloc_complex((size_t) size));
};

void transform(const SlicedFft& fft, bool backward, Buffers& x)
{
    for (int slice = 0; slice < fft.slices(); ++slice)
        fft.run(backward, slice, x.a, x.b);
}

/** The bin of the spectrum at a position: K = k + R·j at k·C + j. */
int binAt(const FftCut& cut, int position)
{
    return position / cut.columns + cut.rows * (position % cut.columns);
}
} // namespace

class SlicedFftTest : public testing::TestWithParam<int>
{
};

// A delayed impulse comes out as the phase ramp e^(−2πi·d·K/n) in the transform's order; the
// backward transform brings back n times the impulse, both in their padded layouts.
TEST_P(SlicedFftTest, IsTheDiscreteFourierTransformInItsOrderBothWays)
{
    const int n = GetParam();
    const SlicedFft fft(n);
    const FftCut cut(n);
    ASSERT_EQ(cut.rows * cut.columns, n);
    Buffers x(n);
    const int delay = n / 2 + 3;
    x.a[2 * fft.position(delay)] = 1.0f;
    transform(fft, false, x);
    double worst = 0.0;
    for (int at = 0; at < n; ++at)
    {
        const auto expected = std::polar(1.0, -2.0 * M_PI * (double) ((long long) delay * binAt(cut, at) % n) / n);
        worst = std::max(worst, std::abs(std::complex<double>(x.a[2 * at], x.a[2 * at + 1]) - expected));
    }
    EXPECT_LT(worst, 1e-4);

    transform(fft, true, x);
    for (int i = 0; i < n; ++i)
    {
        const int at = fft.position(i);
        ASSERT_NEAR(x.a[2 * at] / n, i == delay ? 1.0 : 0.0, 1e-5) << "point " << i;
        ASSERT_NEAR(x.a[2 * at + 1] / n, 0.0, 1e-5) << "point " << i;
    }
}

// Two real signals in one transform: the split gives each one's own spectrum (twice it), bin by
// bin as the natural order would, and the join undoes the split.
TEST_P(SlicedFftTest, PartsAndJoinsTwoRealSignals)
{
    const int n = GetParam(), bins = n / 2 + 1;
    const SlicedFft fft(n);
    const FftCut cut(n);
    Buffers x(n);
    std::vector<double> left((size_t) n), right((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = std::sin(0.37 * i) + (i % 7 == 0 ? 0.5 : 0.0);
        right[(size_t) i] = std::cos(1.3 * i) * (i % 3 == 1 ? -1.0 : 0.25);
        x.a[2 * fft.position(i)] = (float) left[(size_t) i];
        x.a[2 * fft.position(i) + 1] = (float) right[(size_t) i];
    }
    transform(fft, false, x);
    std::vector<float> lr((size_t) bins), li((size_t) bins), rr((size_t) bins), ri((size_t) bins);
    for (int from = 0; from < bins; from += 1000) // in pieces, as the convolver runs it
        fft.splitStereo(x.a, from, std::min(bins, from + 1000), lr.data(), li.data(), rr.data(), ri.data());

    // Bin i of the kept half: rows 0 .. R/2 less the second halves of rows 0 and R/2.
    const auto naturalBin = [&](int i) { return binAt(cut, i <= cut.columns / 2 ? i : i + cut.columns / 2 - 1); };
    for (int i : {0, 1, cut.columns / 2, cut.columns / 2 + 1, bins / 3, bins - 1})
    {
        const int K = naturalBin(i);
        std::complex<double> l{}, r{};
        for (int m = 0; m < n; ++m)
        {
            const auto w = std::polar(1.0, -2.0 * M_PI * (double) ((long long) m * K % n) / n);
            l += left[(size_t) m] * w;
            r += right[(size_t) m] * w;
        }
        const double scale = 2.0 * std::sqrt((double) n);
        EXPECT_NEAR(lr[(size_t) i], 2.0 * l.real(), 1e-3 * scale) << "bin " << i;
        EXPECT_NEAR(li[(size_t) i], 2.0 * l.imag(), 1e-3 * scale) << "bin " << i;
        EXPECT_NEAR(rr[(size_t) i], 2.0 * r.real(), 1e-3 * scale) << "bin " << i;
        EXPECT_NEAR(ri[(size_t) i], 2.0 * r.imag(), 1e-3 * scale) << "bin " << i;
    }

    std::vector<float> spectrum(x.a, x.a + 2 * n);
    std::fill(x.b, x.b + 2 * n, 0.0f);
    fft.joinStereo(lr.data(), li.data(), rr.data(), ri.data(), 0, bins, x.b);
    double worst = 0.0, peak = 0.0;
    for (int i = 0; i < 2 * n; ++i)
    {
        peak = std::max(peak, (double) std::abs(spectrum[(size_t) i]));
        worst = std::max(worst, (double) std::abs(x.b[i] - 2.0f * spectrum[(size_t) i]));
    }
    EXPECT_LT(worst, 1e-5 * peak); // every position written: twice the spectrum it came from
}

INSTANTIATE_TEST_SUITE_P(Lengths, SlicedFftTest,
                         testing::Values(128, 4096, 8192, 65536), // R = 2C and R = C, in one slice a pass or more
                         [](const auto& test) { return std::to_string(test.param); });
} // namespace tarvex::test

#include "engine/Filter.h"

#include "sound/Patch.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
FilterShape FilterShape::make(int filterType, float res)
{
    FilterShape shape;
    if (filterType == kFilterBandPass)
    {
        shape.response = kBandPass;
        shape.divisor1 = 2.0 * std::max(12.0 * res + 0.5, 0.0001);
        shape.divisor2 = 2.0 * 0.7;
    }
    else
    {
        shape.response = filterType == kFilterHighPass ? kHighPass : kLowPass;
        shape.divisor1 = 2.0 * std::pow(10.0, (double) res);
        shape.divisor2 = 2.0 * std::pow(10.0, 4.0 * res / 20.0);
    }
    return shape;
}

float mainCutoff(float keyedCutoff, float envelopeOctaves, float modulationCents) noexcept
{
    // 2^0 is exactly 1: a filter with no envelope or no modulation skips the power.
    const float fe = envelopeOctaves == 0.0f ? 1.0f : std::exp2(envelopeOctaves);
    const float fl = modulationCents == 0.0f ? 1.0f : std::exp2(modulationCents / 1200.0f);
    return fl * std::clamp(fe * std::clamp(keyedCutoff, 20.0f, 19000.0f), 20.0f, 19000.0f);
}

namespace
{
/** Sine and cosine of half the corner angle, u = π f / rate in 0 … π/2, from their Taylor series
    on 0 … π/4 (above π/4 each is the other's at π/2 − u) up to v^13 and v^14, whose first left-out
    terms are below 3e-14: a few multiply-adds in short chains instead of a library sin/cos, far
    more precise than the float coefficients they end in. The sections take their terms from the
    half angle, 1 − cos w = 2 sin²u, 1 + cos w = 2 cos²u and sin w = 2 sin u cos u, without the
    cancellation of 1 − cos w near 0 Hz. */
struct HalfAngle
{
    double sin2, cos2, sinW, cosW; // sin²u, cos²u, sin w, cos w

    explicit HalfAngle(double u) noexcept
    {
        constexpr double kQuarterTurn = M_PI / 2.0;
        const bool upper = u > 0.5 * kQuarterTurn;
        const double v = upper ? kQuarterTurn - u : u;
        // Estrin's scheme: pairs of terms, then pairs of pairs, so the chains stay short.
        const double x = v * v, x2 = x * x, x4 = x2 * x2;
        const double sinV = v * ((1.0 - x * (1.0 / 6.0)) + x2 * (1.0 / 120.0 - x * (1.0 / 5040.0)) +
                                 x4 * ((1.0 / 362880.0 - x * (1.0 / 39916800.0)) + x2 * (1.0 / 6227020800.0)));
        const double cosV =
            (1.0 - x * 0.5) + x2 * (1.0 / 24.0 - x * (1.0 / 720.0)) +
            x4 * ((1.0 / 40320.0 - x * (1.0 / 3628800.0)) + x2 * (1.0 / 479001600.0 - x * (1.0 / 87178291200.0)));
        const double s = upper ? cosV : sinV, c = upper ? sinV : cosV;
        sin2 = s * s;
        cos2 = c * c;
        sinW = 2.0 * s * c;
        cosW = cos2 - sin2;
    }
};

void setCoefficients(Biquad& s, FilterShape::Response response, const HalfAngle& h, double divisor) noexcept
{
    const double alpha = h.sinW / divisor, scale = 1.0 / (1.0 + alpha);
    double b0, b1, b2;
    switch (response)
    {
    case FilterShape::kBandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        break;
    case FilterShape::kHighPass:
        b0 = h.cos2; // (1 + cos w) / 2
        b1 = -2.0 * h.cos2;
        b2 = b0;
        break;
    case FilterShape::kLowPass:
    default:
        b0 = h.sin2; // (1 − cos w) / 2
        b1 = 2.0 * h.sin2;
        b2 = b0;
        break;
    }
    s.b0 = (float) (b0 * scale);
    s.b1 = (float) (b1 * scale);
    s.b2 = (float) (b2 * scale);
    s.a1 = (float) (-2.0 * h.cosW * scale);
    s.a2 = (float) ((1.0 - alpha) * scale);
}
} // namespace

void setMainFilter(Biquad& stage1, Biquad& stage2, const FilterShape& shape, float fc, float sampleRate) noexcept
{
    // Below 10 Hz the filter sits at 10 Hz; near Nyquist it is held just under it.
    const double f = fc < 10.0f ? 10.0 : std::min((double) fc, 0.4995 * sampleRate);
    const HalfAngle h(M_PI * f / sampleRate);
    setCoefficients(stage1, shape.response, h, shape.divisor1);
    setCoefficients(stage2, shape.response, h, shape.divisor2);
}

void setFormantBank(std::array<Biquad, 4>& bands, std::array<float, 4>& gains, float sampleRate)
{
    struct Formant
    {
        double hz, divisor;
        float gain;
    };
    static constexpr Formant kFormants[4] = {
        {730.0, 18.0, 3.2f}, {1090.0, 20.0, 1.76f}, {2440.0, 24.0, 1.12f}, {3400.0, 24.0, 0.48f}};
    for (size_t b = 0; b < 4; ++b)
    {
        // The cap matters only at very low sample rates: 3400 Hz reaches it below about 6807 Hz.
        bands[b].setBandPass(std::min(kFormants[b].hz, 0.4995 * sampleRate), sampleRate, kFormants[b].divisor);
        gains[b] = kFormants[b].gain;
    }
}
} // namespace tarvex

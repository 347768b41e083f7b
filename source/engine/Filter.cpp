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
    const float fe = std::exp2(envelopeOctaves);
    const float fl = std::exp2(modulationCents / 1200.0f);
    return fl * std::clamp(fe * std::clamp(keyedCutoff, 20.0f, 19000.0f), 20.0f, 19000.0f);
}

namespace
{
void setCoefficients(Biquad& s, FilterShape::Response response, double cw, double sw, double divisor) noexcept
{
    const double alpha = sw / divisor, a0 = 1.0 + alpha;
    double b0, b1, b2;
    switch (response)
    {
    case FilterShape::kBandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        break;
    case FilterShape::kHighPass:
        b0 = (1.0 + cw) / 2.0;
        b1 = -(1.0 + cw);
        b2 = b0;
        break;
    case FilterShape::kLowPass:
    default:
        b0 = (1.0 - cw) / 2.0;
        b1 = 1.0 - cw;
        b2 = b0;
        break;
    }
    s.b0 = (float) (b0 / a0);
    s.b1 = (float) (b1 / a0);
    s.b2 = (float) (b2 / a0);
    s.a1 = (float) (-2.0 * cw / a0);
    s.a2 = (float) ((1.0 - alpha) / a0);
}
} // namespace

void setMainFilter(Biquad& stage1, Biquad& stage2, const FilterShape& shape, float fc, float sampleRate) noexcept
{
    // Below 10 Hz the filter sits at 10 Hz; near Nyquist it is held just under it.
    const double f = fc < 10.0f ? 10.0 : std::min((double) fc, 0.4995 * sampleRate);
    const double w = 2.0 * M_PI * f / sampleRate;
    const double cw = std::cos(w), sw = std::sin(w);
    setCoefficients(stage1, shape.response, cw, sw, shape.divisor1);
    setCoefficients(stage2, shape.response, cw, sw, shape.divisor2);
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
        bands[b].setBandPass(std::min(kFormants[b].hz, 0.4995 * sampleRate), sampleRate, kFormants[b].divisor);
        gains[b] = kFormants[b].gain;
    }
}
} // namespace tarvex

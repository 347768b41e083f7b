#pragma once

#include <cmath>

namespace tarvex
{
/** Stereo biquad section in transposed direct form II; both channels share the coefficients
    (already divided by a0) and keep their own state.
      y = b0·x + z1;  z1 = b1·x − a1·y + z2;  z2 = b2·x − a2·y
    Coefficients follow the Audio EQ Cookbook with α = sin(w) / D, D given by the caller.
    A default-constructed section passes its input through. */
template <typename T>
struct BiquadT
{
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    T z1L = 0, z2L = 0, z1R = 0, z2R = 0;

    void reset() { z1L = z2L = z1R = z2R = 0; }

    /** True when the state holds only zeros: silence in gives silence out. */
    bool isStill() const noexcept { return z1L == 0 && z2L == 0 && z1R == 0 && z2R == 0; }

    /** True when every value of the state is below limit in magnitude. */
    bool holdsBelow(T limit) const noexcept
    {
        return std::abs(z1L) < limit && std::abs(z2L) < limit && std::abs(z1R) < limit && std::abs(z2R) < limit;
    }

    T stepL(T x)
    {
        const T y = b0 * x + z1L;
        z1L = b1 * x - a1 * y + z2L;
        z2L = b2 * x - a2 * y;
        return y;
    }

    T stepR(T x)
    {
        const T y = b0 * x + z1R;
        z1R = b1 * x - a1 * y + z2R;
        z2R = b2 * x - a2 * y;
        return y;
    }

    void setLowPass(double f, double sampleRate, double divisor)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        set((1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
    }

    void setHighPass(double f, double sampleRate, double divisor)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        set((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
    }

    /** Band-pass with 0 dB peak gain. */
    void setBandPass(double f, double sampleRate, double divisor)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        set(alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha);
    }

    void setPeaking(double f, double sampleRate, double divisor, double gainDb)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        const double A = std::pow(10.0, gainDb / 40.0);
        set(1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A);
    }

    void setLowShelf(double f, double sampleRate, double divisor, double gainDb)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        const double A = std::pow(10.0, gainDb / 40.0), k = 2 * std::sqrt(A) * alpha;
        set(A * ((A + 1) - (A - 1) * cw + k), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - k),
            (A + 1) + (A - 1) * cw + k, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - k);
    }

    void setHighShelf(double f, double sampleRate, double divisor, double gainDb)
    {
        const double w = 2.0 * M_PI * f / sampleRate, cw = std::cos(w), alpha = std::sin(w) / divisor;
        const double A = std::pow(10.0, gainDb / 40.0), k = 2 * std::sqrt(A) * alpha;
        set(A * ((A + 1) + (A - 1) * cw + k), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - k),
            (A + 1) - (A - 1) * cw + k, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - k);
    }

private:
    void set(double nb0, double nb1, double nb2, double na0, double na1, double na2)
    {
        b0 = (T) (nb0 / na0);
        b1 = (T) (nb1 / na0);
        b2 = (T) (nb2 / na0);
        a1 = (T) (na1 / na0);
        a2 = (T) (na2 / na0);
    }
};

using Biquad = BiquadT<float>;
using BiquadD = BiquadT<double>;
} // namespace tarvex

#pragma once

#include "engine/Biquad.h"

#include <array>
#include <limits>

namespace tarvex
{
/** The response of the voice's two cascaded main-filter stages for one render call: low-pass
    (patch filter type 0 and any unknown type), band-pass with 0 dB peak (1) or high-pass (2), and
    the Cookbook divisor D = 2Q of each stage, which follows the Resonance knob:
      low/high-pass: Q1 = 10^res (1 … 10), Q2 = 10^(res / 5) (1 … 1.58) — 24 dB per octave;
      band-pass:     Q1 = max(12·res + 0.5, 0.0001), Q2 = 0.7. */
struct FilterShape
{
    enum Response
    {
        kLowPass,
        kBandPass,
        kHighPass
    };

    Response response = kLowPass;
    double divisor1 = 2.0, divisor2 = 2.0;

    /** The shape of a patch's filter type (FilterType; any other number is a low-pass) at
        resonance res. */
    static FilterShape make(int filterType, float res);

    bool operator==(const FilterShape& other) const noexcept
    {
        return response == other.response && divisor1 == other.divisor1 && divisor2 == other.divisor2;
    }
};

/** FilterShape::make with the last filter type and resonance it was asked for and its answer, which
    spares the two powers of ten on every render call of a voice whose resonance stands still. */
struct FilterShapeMemo
{
    int filterType = 0;
    float res = std::numeric_limits<float>::quiet_NaN(); // matches nothing at first
    FilterShape shape;

    const FilterShape& operator()(int type, float resonance) noexcept
    {
        if (! (type == filterType && resonance == res))
        {
            filterType = type;
            res = resonance;
            shape = FilterShape::make(type, resonance);
        }
        return shape;
    }
};

/** What a control update computes the main filter from. The same inputs give the same sections,
    so a held note with nothing moving skips the trigonometry; the default (a NaN cutoff) matches
    nothing, not even itself. */
struct FilterInputs
{
    float keyedCutoff = std::numeric_limits<float>::quiet_NaN();
    float envelopeOctaves = 0.0f, modulationCents = 0.0f;
    FilterShape shape;

    bool operator==(const FilterInputs& other) const noexcept
    {
        return keyedCutoff == other.keyedCutoff && envelopeOctaves == other.envelopeOctaves &&
               modulationCents == other.modulationCents && shape == other.shape;
    }
};

/** Cutoff of the main filter in Hz at a control update:
      fc = fl · clamp(fe · clamp(keyed, 20, 19000), 20, 19000)
    keyed = key-tracked Cutoff knob, fe = 2^(envelope · depth in octaves), fl = 2^(LFO and
    aftertouch cents / 1200). */
float mainCutoff(float keyedCutoff, float envelopeOctaves, float modulationCents) noexcept;

/** Sets both stages' coefficients for cutoff fc (held within 10 Hz … 0.4995 × sample rate) from one
    sin/cos; the filter states carry on. */
void setMainFilter(Biquad& stage1, Biquad& stage2, const FilterShape& shape, float fc, float sampleRate) noexcept;

/** The formant bank: four band-passes at 730, 1090, 2440 and 3400 Hz (vowel-like peaks that do not
    follow the note), fed in parallel and mixed with gains 3.2, 1.76, 1.12 and 0.48. */
void setFormantBank(std::array<Biquad, 4>& bands, std::array<float, 4>& gains, float sampleRate);
} // namespace tarvex

#include "engine/Equaliser.h"

#include "engine/OnePole.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
void Equaliser::prepare(double rate)
{
    sampleRate = rate;
    onCoefficient = (float) onePoleCoefficient(0.03, rate);
    glideCoefficient = (float) onePoleCoefficient(0.03 / 32.0, rate);
    clear();
    eqCountdown = 0;
    sectionsCurrent = false;
    rampLeft = 0;
}

void Equaliser::clear()
{
    for (auto& band : eqBands)
        band.reset();
}

void Equaliser::setDirect(float on, const float* freqHz, const float* gainDb)
{
    sectionsCurrent = false;
    eqOnS = on;
    for (int i = 0; i < 4; ++i)
    {
        eqFreqS[i] = freqHz[i];
        eqGainS[i] = gainDb[i];
    }
}

float Equaliser::glidedFrequency(int band, float targetHz) const noexcept
{
    // Glide in the log-frequency domain so that a sweep sounds even across octaves.
    const float f = eqFreqS[band];
    return f * std::pow(std::max(targetHz, 10.0f) / std::max(f, 10.0f), glideCoefficient);
}

float Equaliser::glidedGain(int band, float targetDb) const noexcept
{
    return eqGainS[band] + (targetDb - eqGainS[band]) * glideCoefficient;
}

bool Equaliser::glideSettled(const float* freqHz, const float* gainDb) const noexcept
{
    for (int i = 0; i < 4; ++i)
        if (glidedGain(i, gainDb[i]) != eqGainS[i] ||
            (freqHz[i] != eqFreqS[i] && glidedFrequency(i, freqHz[i]) != eqFreqS[i]))
            return false;
    return true;
}

void Equaliser::glide(const float* freqHz, const float* gainDb)
{
    // Values that no longer move give the sections they already have.
    if (sectionsCurrent && glideSettled(freqHz, gainDb))
        return;
    const bool ramp = sectionsCurrent; // the very first sections apply at once
    sectionsCurrent = true;
    for (int i = 0; i < 4; ++i)
    {
        eqFreqS[i] = glidedFrequency(i, freqHz[i]);
        eqGainS[i] = glidedGain(i, gainDb[i]);
    }
    for (size_t i = 0; i < 4; ++i)
    {
        const double f = std::min(std::max((double) eqFreqS[i], 10.0), 0.45 * sampleRate);
        const double g = eqGainS[i];
        BiquadD section;
        if (i == 0)
            section.setLowShelf(f, sampleRate, 1.24, g);
        else if (i == 3)
            section.setHighShelf(f, sampleRate, 1.24, g);
        else // the peaks narrow as their gain grows
            section.setPeaking(f, sampleRate, 2.0 * (0.55 + 0.07 * std::abs(g)), g);
        BiquadD& band = eqBands[i];
        rampTarget[i] = {section.b0, section.b1, section.b2, section.a1, section.a2};
        if (ramp)
            rampStep[i] = {(section.b0 - band.b0) / 32.0, (section.b1 - band.b1) / 32.0, (section.b2 - band.b2) / 32.0,
                           (section.a1 - band.a1) / 32.0, (section.a2 - band.a2) / 32.0};
        else
        {
            band.b0 = section.b0;
            band.b1 = section.b1;
            band.b2 = section.b2;
            band.a1 = section.a1;
            band.a2 = section.a2;
        }
    }
    rampLeft = ramp ? 32 : 0;
}
void Equaliser::process(float* left, float* right, int numSamples, float on, const float* freqHz,
                        const float* gainDb) noexcept
{
    using FloatPair = float __attribute__((vector_size(8)));

    for (int k = 0; k < numSamples;)
    {
        if (eqCountdown < 2)
        {
            eqCountdown = 32;
            glide(freqHz, gainDb);
        }
        else
            --eqCountdown;
        // This sample and the ones before the next update share the coefficients.
        const int run = std::min(eqCountdown, numSamples - k);
        eqCountdown -= run - 1;

        if (bandsPassThrough())
        {
            // A flat band at rest gives back exactly its input (y − m is +0), so only the fade moves;
            // a fade that has settled below the threshold leaves every sample as it is.
            if (eqOnS <= 0.0005f && onePoleSettled(eqOnS, on, onCoefficient))
            {
                k += run;
                continue;
            }
            for (const int end = k + run; k < end; ++k)
            {
                eqOnS += (on - eqOnS) * onCoefficient;
                if (eqOnS > 0.0005f)
                {
                    left[k] += eqOnS * (left[k] - left[k]);
                    right[k] += eqOnS * (right[k] - right[k]);
                }
            }
            continue;
        }

        Pair b0[4], b1[4], b2[4], a1[4], a2[4], z1[4], z2[4];
        for (size_t i = 0; i < 4; ++i)
        {
            const BiquadD& band = eqBands[i];
            loadCoefficients(band, i, b0, b1, b2, a1, a2);
            z1[i] = Pair{band.z1L, band.z1R};
            z2[i] = Pair{band.z2L, band.z2R};
        }
        const bool ramping = rampLeft > 0; // a run never outlasts the ramp: both end at an update
        for (const int end = k + run; k < end; ++k)
        {
            if (ramping)
                stepCoefficients(b0, b1, b2, a1, a2);
            eqOnS += (on - eqOnS) * onCoefficient;
            const float mL = left[k], mR = right[k];
            FloatPair y{mL, mR};
            for (size_t i = 0; i < 4; ++i)
            {
                const Pair x = __builtin_convertvector(y, Pair);
                const Pair out = b0[i] * x + z1[i];
                z1[i] = b1[i] * x - a1[i] * out + z2[i];
                z2[i] = b2[i] * x - a2[i] * out;
                y = __builtin_convertvector(out, FloatPair);
            }
            if (eqOnS > 0.0005f)
            {
                left[k] = mL + eqOnS * (y[0] - mL);
                right[k] = mR + eqOnS * (y[1] - mR);
            }
        }
        for (size_t i = 0; i < 4; ++i)
        {
            BiquadD& band = eqBands[i];
            band.z1L = z1[i][0];
            band.z1R = z1[i][1];
            band.z2L = z2[i][0];
            band.z2R = z2[i][1];
            if (ramping)
            {
                band.b0 = b0[i][0];
                band.b1 = b1[i][0];
                band.b2 = b2[i][0];
                band.a1 = a1[i][0];
                band.a2 = a2[i][0];
            }
        }
    }
}

void Equaliser::stepCoefficients(Pair* b0, Pair* b1, Pair* b2, Pair* a1, Pair* a2) noexcept
{
    if (--rampLeft > 0)
        for (size_t i = 0; i < 4; ++i)
        {
            b0[i] += rampStep[i].b0;
            b1[i] += rampStep[i].b1;
            b2[i] += rampStep[i].b2;
            a1[i] += rampStep[i].a1;
            a2[i] += rampStep[i].a2;
        }
    else // the last step lands exactly, so that a flat band is exactly flat again
        for (size_t i = 0; i < 4; ++i)
            loadCoefficients(rampTarget[i], i, b0, b1, b2, a1, a2);
}

namespace
{
// With denormals flushed, a band's double state can circle forever just above the smallest normal
// numbers (about 10^−307) instead of reaching zero. Below 10^−280 it is dead: it is far below half
// a step of any float input it could be added to (10^−38 and more) and rounds to a float output of
// exactly zero, so dropping it changes no sample.
constexpr double kDeadState = 1e-280;

bool isDead(const BiquadD& band)
{
    return std::abs(band.z1L) < kDeadState && std::abs(band.z2L) < kDeadState && std::abs(band.z1R) < kDeadState &&
           std::abs(band.z2R) < kDeadState;
}
} // namespace

bool Equaliser::bandsPassThrough() noexcept
{
    // At 0 dB every band's numerator equals its denominator: b0 is 1, b1 = a1 and b2 = a2 exactly.
    // From a zero state such a band returns x and keeps its state at zero, sample after sample.
    if (rampLeft > 0)
        return false;
    for (const auto& band : eqBands)
        if (band.b0 != 1.0 || band.b1 != band.a1 || band.b2 != band.a2 || ! isDead(band))
            return false;
    clear(); // the states were dead already
    return true;
}

bool Equaliser::isResting(float on, const float* freqHz, const float* gainDb) const noexcept
{
    for (const auto& band : eqBands)
        if (! isDead(band))
            return false;
    // After prepare the countdown is 0 until the first glide has set the coefficients.
    if (eqCountdown < 1 || rampLeft > 0 || ! onePoleSettled(eqOnS, on, onCoefficient))
        return false;
    return glideSettled(freqHz, gainDb);
}

void Equaliser::rest(int numSamples) noexcept
{
    clear(); // the states were dead already
    // The countdown runs 32, 31, … 2, 1 and then the update sets it to 32 again.
    const int position = (32 - eqCountdown + numSamples % 32) % 32;
    eqCountdown = 32 - position;
}
} // namespace tarvex

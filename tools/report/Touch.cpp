#include "Touch.h"

#include <algorithm>
#include <cmath>

namespace tarvex::report
{
namespace
{
constexpr double kVelocityHold = 1.0;   // seconds each velocity is held and measured
constexpr double kControlHold = 2.0;    // seconds the note is held for the controls
constexpr double kControlMove = 0.5;    // the control goes to full here
constexpr double kControlMeasure = 1.0; // and is measured from here to the end of the hold

double powerSum(const juce::AudioBuffer<float>& audio, int start, int end, bool difference)
{
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer(c);
        for (int i = std::max(start, 1); i < end; ++i)
        {
            const double v = difference ? (double) x[i] - x[i - 1] : (double) x[i];
            if (std::isfinite(v))
                sum += v * v;
        }
    }
    return sum;
}

// How much brighter `after` is than `before`, in percent; 0 when `before` has no sound.
double brighterPercent(double after, double before)
{
    return before > 0.0 ? 100.0 * (after / before - 1.0) : 0.0;
}

// The audition's held note alone, at one velocity, from the first sample to the end.
Audition heldNote(const Audition& audition, int velocity, double seconds)
{
    Audition a;
    a.sampleRate = audition.sampleRate;
    a.length = (int) std::lround(seconds * a.sampleRate);
    const int key =
        audition.single.notes.empty() ? audition.root : audition.notes[(size_t) audition.single.notes.front()].note;
    a.notes.push_back({key, velocity, 0, a.length});
    a.single = {0, a.length, {0}};
    a.chord = a.phrase = {a.length, a.length, {}};
    return a;
}
} // namespace

double brightnessOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    const double power = powerSum(audio, start, end, false);
    return power > 0.0 ? std::sqrt(powerSum(audio, start, end, true) / power) : 0.0;
}

double levelDbOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    start = std::max(0, start);
    end = std::min(end, audio.getNumSamples());
    const double n = (double) std::max(1, end - std::max(start, 1)) * audio.getNumChannels();
    const double power = powerSum(audio, start, end, false) / n;
    return power > 0.0 ? 10.0 * std::log10(power) : -200.0;
}

ControlResponse compareControl(const juce::AudioBuffer<float>& untouched, const juce::AudioBuffer<float>& touched,
                               int start, int end)
{
    ControlResponse r;
    start = std::max(0, start);
    end = std::min({end, untouched.getNumSamples(), touched.getNumSamples()});
    r.levelDb = levelDbOf(touched, start, end) - levelDbOf(untouched, start, end);
    r.brightnessPercent = brighterPercent(brightnessOf(touched, start, end), brightnessOf(untouched, start, end));

    double difference = 0.0, reference = 0.0;
    for (int c = 0; c < std::min(untouched.getNumChannels(), touched.getNumChannels()); ++c)
    {
        const float* x = untouched.getReadPointer(c);
        const float* y = touched.getReadPointer(c);
        for (int i = start; i < end; ++i)
            if (std::isfinite(x[i]) && std::isfinite(y[i]))
            {
                difference += ((double) y[i] - x[i]) * ((double) y[i] - x[i]);
                reference += (double) x[i] * x[i];
            }
    }
    if (reference > 0.0)
        r.changeDb = std::max(-120.0, 10.0 * std::log10(std::max(difference, 1.0e-30) / reference));
    return r;
}

TouchFigures measureTouch(int presetIndex, const Audition& audition, const RenderOptions& options)
{
    TouchFigures t;
    const double sr = audition.sampleRate;
    const int velocityEnd = (int) std::lround(kVelocityHold * sr);

    const auto soft = renderAudition(presetIndex, heldNote(audition, kSoftVelocity, kVelocityHold), options);
    // The hard note is also the untouched note for the controls: every render of a preset starts
    // from the same random seed, so only the control tells the recordings apart.
    const auto plan = heldNote(audition, kHardVelocity, kControlHold);
    const auto hard = renderAudition(presetIndex, plan, options);
    t.velocityDb = levelDbOf(hard, 0, velocityEnd) - levelDbOf(soft, 0, velocityEnd);
    t.velocityBrightnessPercent =
        brighterPercent(brightnessOf(hard, 0, velocityEnd), brightnessOf(soft, 0, velocityEnd));

    const int from = (int) std::lround(kControlMeasure * sr), to = plan.length;
    // Sustained: the measured second is on average within 20 dB of the note's loudest 50 ms.
    const int frame = (int) std::lround(0.05 * sr);
    double loudest = -200.0;
    for (int s = 0; s + frame <= to; s += frame)
        loudest = std::max(loudest, levelDbOf(hard, s, s + frame));
    t.sustained = levelDbOf(hard, from, to) >= loudest - 20.0;

    for (auto [kind, response] :
         {std::pair{ControlMove::Kind::modWheel, &t.modWheel}, std::pair{ControlMove::Kind::aftertouch, &t.aftertouch}})
    {
        auto moved = plan;
        moved.controls.push_back({kind, 127, (int) std::lround(kControlMove * sr)});
        *response = compareControl(hard, renderAudition(presetIndex, moved, options), from, to);
    }
    return t;
}

VelocityRule velocityRuleFor(Role role)
{
    switch (role)
    {
    case Role::piano:
    case Role::keys:
    case Role::bell:
    case Role::bass:
    case Role::lead:
    case Role::arp:
        return {false, true, 6.0, 20.0, "at least 6 dB louder or 20 % brighter"};
    case Role::pad:
        return {false, true, 3.0, 10.0, "at least 3 dB louder or 10 % brighter"};
    case Role::organ:
        return {true, true, 0.0, 0.0, "no velocity response"};
    case Role::combo: // judged by its sound A (touchRoleOf); a combo role here means it was not named
    case Role::effect:
        return {false, false, 0.0, 0.0, "shown, not required"};
    }
    return {};
}

bool meetsVelocityRule(const VelocityRule& rule, const TouchFigures& touch)
{
    if (! rule.checked)
        return true;
    if (rule.none)
        return std::abs(touch.velocityDb) < kOrganMaxDb && std::abs(touch.velocityBrightnessPercent) < kOrganMaxPercent;
    return touch.velocityDb >= rule.minDb || touch.velocityBrightnessPercent >= rule.minPercent;
}
} // namespace tarvex::report

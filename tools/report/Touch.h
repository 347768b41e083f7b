#pragma once

#include "Audition.h"
#include "ProcessorRender.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarvex::report
{
/** What moving one performance control from 0 to full did to a held note, against the same note
    played with the control left at 0. */
struct ControlResponse
{
    double levelDb = 0.0;           // RMS level change
    double brightnessPercent = 0.0; // change of the first-difference brightness
    double changeDb = -120.0;       // power of the difference between the two recordings relative to
                                    // the untouched one: any level, tone, pitch or modulation change
};

/** How a preset answers the player's hands. */
struct TouchFigures
{
    double velocityDb = 0.0;                // level at velocity 127 minus level at velocity 40
    double velocityBrightnessPercent = 0.0; // brightness at 127 relative to 40
    bool sustained = false;                 // over the second the controls are measured, the held note is on
                                            // average within 20 dB of its loudest 50 ms
    ControlResponse modWheel, aftertouch;
};

/** The loudest velocity and the softest one the touch figures compare. */
constexpr int kSoftVelocity = 40, kHardVelocity = 127;

/** First-difference brightness of [start, end): RMS of x[n] − x[n−1] over RMS of x, both channels.
    A sine of frequency f gives 2·sin(π·f / sampleRate): it rises with the frequencies that carry
    the power, whatever the level. 0 for silence. */
double brightnessOf(const juce::AudioBuffer<float>& audio, int start, int end);

/** Mean power of both channels over [start, end), in dB (−200 for silence). */
double levelDbOf(const juce::AudioBuffer<float>& audio, int start, int end);

/** Compares a recording with a control moved (touched) against the same recording without the
    move (untouched), over [start, end). */
ControlResponse compareControl(const juce::AudioBuffer<float>& untouched, const juce::AudioBuffer<float>& touched,
                               int start, int end);

/** Plays the audition's held note (its single part's key) through the instrument: for one second at
    velocity 40 and at 127, then held at 127 with the mod wheel and with channel aftertouch moved to
    full after half a second (measured over the following second, against the untouched note). */
TouchFigures measureTouch(int presetIndex, const Audition& audition, const RenderOptions& options);

/** What velocity should do to a preset of a role: at least minDb louder or minPercent brighter from
    velocity 40 to 127; or, for organs (none), neither more than a trace. */
struct VelocityRule
{
    bool none = false;   // organs: no velocity response
    bool checked = true; // false: measured and shown, not required (effects)
    double minDb = 0.0, minPercent = 0.0;
    const char* text = "";
};

VelocityRule velocityRuleFor(Role role);

/** An audible change: the difference between touched and untouched is at most 20 dB under the
    sound (a 1 dB level step, or about 5 cents of vibrato on a C4). */
constexpr double kAudibleChangeDb = -20.0;

/** Organs: velocity moves level less than this and brightness less than kOrganMaxPercent. */
constexpr double kOrganMaxDb = 1.5, kOrganMaxPercent = 5.0;

/** True when the velocity figures keep the rule (always, for a rule that is not checked). */
bool meetsVelocityRule(const VelocityRule& rule, const TouchFigures& touch);

/** True when moving the control changed the note audibly. */
inline bool isHeard(const ControlResponse& response)
{
    return response.changeDb >= kAudibleChangeDb;
}
} // namespace tarvex::report

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarvex::report
{
/** Steps and bursts below this are silence (the report's silent-block level), dBFS. */
constexpr double kQuietDb = -80.0;

/** The largest step between neighbouring samples over [start, end), both channels, in dBFS,
    floored at kQuietDb: a click is a step no smooth sound makes. */
double stepDbOf(const juce::AudioBuffer<float>& audio, int start, int end);

/** Mean power above 8 kHz over [start, end), both channels, in dBFS, floored at kQuietDb: a
    fourth-order Butterworth high-pass (two sections, Q = 1/(2 cos π/8) and 1/(2 cos 3π/8)) run from
    50 ms before the span, so that its start-up has died away inside it. A click spreads its energy
    over the whole spectrum, where a held chord has little. */
double burstDbOf(const juce::AudioBuffer<float>& audio, int start, int end, double sampleRate);

/** The loudest 20 ms burst among windows centred from `from` to `to`, 1 ms apart, and the largest
    step over all of them: {step, burst} in dBFS. */
std::pair<double, double> loudestClick(const juce::AudioBuffer<float>& audio, int from, int to, double sampleRate);

/** Which of two sounds a recording is nearer, by its spectral balance against the old and the new
    sound's own recordings of the same keys over the same span. */
struct SoundMatch
{
    enum class Verdict
    {
        old,    // nearer the old sound
        fresh,  // nearer the new sound
        alike,  // the two sounds' own recordings are too close to tell apart
        neither // further from each than they are from each other
    };
    double toOldDb = 0.0; // RMS difference of band levels from the old sound's recording, dB
    double toNewDb = 0.0; // from the new sound's recording
    double apartDb = 0.0; // between the old and the new sound's own recordings
    /** Power of (recording − old sound's recording) relative to the old sound's, dB (−120 at
        most): a recording that is the old sound sample for sample has none. */
    double residualDb = -120.0;
    double centroidHz = 0.0, oldCentroidHz = 0.0, newCentroidHz = 0.0;
    double levelDb = -200.0, oldLevelDb = -200.0, newLevelDb = -200.0;
    Verdict verdict = Verdict::alike;
};

/** Band-level distance under which two recordings count as the same sound, dB: a preset's note
    played under two random seeds (its drift and unison phases) differs by up to 3 dB (the largest
    over every seventh factory preset), so nearer than this is within a sound's own variation. */
constexpr double kAlikeDb = 3.0;

/** Distance between the spectral balances of two power spectra: the RMS difference, in dB, of the
    levels of the 24 log-spaced bands from 40 Hz to 16 kHz relative to each spectrum's total, bands
    more than 30 dB under the loudest band of either counting as that (between a note's harmonics a
    band holds only what the phases leave, and what is that far down does not decide). 0 for the
    same balance, whatever the levels. */
double balanceDistanceDb(const std::vector<double>& power, const std::vector<double>& otherPower, double sampleRate);

/** Measures a recording against the old and the new sound's over [start, end): alike when those
    two are within kAlikeDb of each other, neither when the recording is further from each of them
    than they are from each other by more than kAlikeDb, else the nearer. */
SoundMatch matchSound(const juce::AudioBuffer<float>& heard, const juce::AudioBuffer<float>& oldSound,
                      const juce::AudioBuffer<float>& newSound, int start, int end, double sampleRate);

const char* verdictName(SoundMatch::Verdict verdict);

/** True when a match says the recording is not the wanted sound: another sound or neither, and
    not within kAlikeDb of the wanted one. */
bool isOtherSound(const SoundMatch& m, SoundMatch::Verdict wanted);
} // namespace tarvex::report

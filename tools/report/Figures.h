#pragma once

#include "Audition.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvex::report
{
constexpr int kBands = 24; // log-spaced bands from 40 Hz to 16 kHz, for the similarity check

/** What the audition of one preset measured. Times are seconds unless named otherwise; levels are
    dB relative to full scale or to the held note's peak as stated. */
struct Figures
{
    // Over the whole recording.
    double loudness = -1000.0;  // EBU R128 integrated loudness, LUFS
    double loudnessRange = 0.0; // EBU R128 loudness range, LU
    double samplePeak = 0.0;    // largest |sample|, linear
    double correlation = 1.0;   // stereo correlation: 1 same on both sides, 0 unrelated
    int silentBlocks = 0;       // 512-sample blocks with a key held (after 20 ms) below -80 dBFS
    int clippedBlocks = 0;      // blocks with a sample at or above 0.999
    int kneeBlocks = 0;         // blocks reaching into the output soft clipper (above 0.944)
    int nonFiniteBlocks = 0;    // blocks with NaN or infinity

    // The single held note (envelope: largest |sample| in the trailing 20 ms, every 1 ms).
    double attack = 0.0;               // note-on until the level first comes within 20 dB of its peak
    double rise = 0.0;                 // note-on until the level first comes within 3 dB of its peak
    double decay = 0.0;                // from the peak until the level is 20 dB down, while held
    bool decayCapped = false;          // not 20 dB down before the key was let go: decay is a lower bound
    double holdEnd = 0.0;              // level in the last 100 ms of the hold relative to the peak, dB
    double flatness = 0.0;             // spread (max - min, dB) of 250 ms levels over the settled hold
    double wobble = 0.0;               // level modulation (tremolo, gate, pump) over the settled hold: RMS
                                       // deviation (dB) of short-time levels from their 0.6 s trend
    double brightnessMod = 0.0;        // brightness modulation over the settled hold: RMS deviation (octaves)
                                       // of the 43 ms spectral centroid from its 0.6 s trend
    double release = 0.0;              // note-off until the level stays 60 dB below the peak
    bool releaseCapped = false;        // still sounding at the end of the part: release is a lower bound
    double centroid = 0.0;             // spectral centroid of the held note, Hz
    std::array<float, kBands> bands{}; // held note's band levels, dB relative to their total

    // The chord.
    int notesHeard = 0; // chord notes whose fundamental is within 15 dB of the strongest

    // Onsets in the chord part (arpeggios): median interval and its spread.
    int onsets = 0;
    double onsetInterval = 0.0; // median, seconds
    double onsetSpread = 0.0;   // coefficient of variation of the intervals

    double wholeCentroid = 0.0; // spectral centroid of the whole recording, Hz
};

/** A JUCE FFT whose plan is made and destroyed under the process's FFTW planner lock, which the
    instrument's reverb rooms also take: the audition plays presets on several threads. */
class LockedFFT
{
public:
    explicit LockedFFT(int order);
    ~LockedFFT();
    LockedFFT(const LockedFFT&) = delete;
    LockedFFT& operator=(const LockedFFT&) = delete;
    juce::dsp::FFT* operator->() { return fft.get(); }

private:
    std::unique_ptr<juce::dsp::FFT> fft;
};

/** Measures a stereo recording of an audition. */
Figures measure(const juce::AudioBuffer<float>& audio, const Audition& audition);

/** EBU R128 integrated loudness (LUFS) and loudness range (LU) of a stereo recording. */
std::pair<double, double> loudnessOf(const juce::AudioBuffer<float>& audio, double sampleRate);

/** Peak envelope in dB: the largest |sample| of both channels in the trailing window, one value
    per hop. Value k covers samples up to (k + 1) × hop. Rising edges show without lag, falling
    ones lag by the window. */
std::vector<float> peakEnvelopeDb(const juce::AudioBuffer<float>& audio, int start, int end, int hop, int window);

/** Average power spectrum (both channels) over [start, end) with Hann frames of fftOrder. */
std::vector<double> powerSpectrum(const juce::AudioBuffer<float>& audio, int start, int end, int fftOrder);

/** Power in each of the kBands log-spaced bands from 40 Hz to 16 kHz of a power spectrum. */
std::array<double, kBands> bandPowers(const std::vector<double>& power, double sampleRate);

/** Power-weighted mean frequency of a power spectrum from 20 Hz up. */
double centroidOf(const std::vector<double>& power, double sampleRate);

/** Onset times (samples from start) by positive spectral flux with peak picking. */
std::vector<int> onsetTimes(const juce::AudioBuffer<float>& audio, int start, int end, double sampleRate);

/** Median of a list; 0 for an empty one. */
double medianOf(std::vector<double> v);

/** Stereo correlation of [start, end): Σ L·R / √(Σ L² · Σ R²); 1 for silence. */
double correlationOf(const juce::AudioBuffer<float>& audio, int start, int end);
} // namespace tarvex::report

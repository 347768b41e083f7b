#pragma once

#include "Audition.h"
#include "Figures.h"
#include "ProcessorRender.h"
#include "Touch.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace tarvex::report
{
/** One preset's audition and what it showed. */
struct PresetResult
{
    int index = 0;
    juce::String number, name, bankName;
    int bank = 0;
    bool given = false; // one of the nine presets whose values are fixed
    Audition audition;
    SoundSettings settings;
    Figures figures;

    // Combos: sound B measured as the difference between the combo and the combo with B muted.
    std::optional<double> bLevel;    // B's power relative to A's, dB
    std::optional<double> aCentroid; // spectral centroid of A alone, Hz
    std::optional<double> bCentroid; // spectral centroid of B's part, Hz

    std::optional<TouchFigures> touch; // velocity, mod wheel and aftertouch, when measured

    // Filled by applyChecks.
    double band = 3.0;              // allowed distance from the reference, LU
    double offset = 0.0;            // integrated loudness minus the reference, LU
    juce::StringArray problems;     // audible, finite, unclipped, level-matched, answers touch: each miss
    juce::String modWheelExemption; // why the wheel's vibrato may go unheard on this preset
    juce::String character;         // the figure that shows the role, in words
    bool characterShown = true;     // that figure is where the role wants it

    juce::AudioBuffer<float> audio; // kept only when asked for
};

struct RunOptions
{
    bool shortAudition = false;
    int jobs = 2;
    bool keepAudio = false;
    bool touch = true; // also measure velocity, mod wheel and aftertouch (four more recordings)
    RenderOptions render;
};

/** The factory library the instrument carries. */
const Library& factoryLibrary();

/** Renders and measures the given presets, jobs at a time. onDone is called (under a lock, from
    the worker threads) after each preset, for progress and per-preset output. */
std::vector<PresetResult> runAuditions(const std::vector<int>& indices, const RunOptions& options,
                                       const std::function<void(PresetResult&)>& onDone = {});

/** The figure that shows the preset's role (its centroid, rise, decay, mono play, onsets or
    sound B's place), in words; sets characterShown to whether it is where the role wants it. */
juce::String describeCharacter(PresetResult& r);

/** Median integrated loudness of the nine given presets among results, when all nine are there. */
std::optional<double> referenceLoudness(const std::vector<PresetResult>& results);

/** Fills problems (silence, non-finite output, clipping, loudness outside the band around the
    reference, bank M with the wider band; where touch was measured, a designed preset's velocity
    response against its role's rule and a sustained preset's mod wheel and aftertouch not heard)
    and the character figure of every result. */
void applyChecks(std::vector<PresetResult>& results, double reference);

/** Why the mod wheel's vibrato may go unheard on a preset (a sound without pitch), or empty. */
juce::String modWheelExemptionFor(const juce::String& presetName);

/** A pair of presets whose figures are close enough to sound nearly the same. */
struct SimilarPair
{
    int a = 0, b = 0;        // positions in the results
    double distance = 0.0;   // below 1: flagged
    double spectrumDb = 0.0; // RMS difference of the held notes' band levels
};

/** Every pair by distance, nearest first (at most `count`). */
std::vector<SimilarPair> nearestPairs(const std::vector<PresetResult>& results, int count);

/** Distance between two presets' figures: 1 is about one just-noticeable step in every figure. */
double figureDistance(const PresetResult& a, const PresetResult& b, double* spectrumDb = nullptr);

/** The report: Markdown and CSV tables, the bank summary and the similarity list. */
juce::String markdownReport(const std::vector<PresetResult>& results, double reference,
                            const std::vector<SimilarPair>& pairs, const juce::String& commandLine,
                            const RunOptions& options);
juce::String csvTable(const std::vector<PresetResult>& results);

/** File name stem of a preset: "A1_Poly_Brass_8". */
juce::String fileStem(const PresetResult& r);
} // namespace tarvex::report

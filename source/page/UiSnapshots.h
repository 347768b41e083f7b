#pragma once

#include "plugin/ExpressionSettings.h"
#include "plugin/TuningSettings.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace tarvex
{
/** The "init" payload: the library's banks and presets and the 39 controls with their ranges
    ("knobs": the knob table, then the six performance settings). Reads only constant data. */
juce::var makeInitForUI(const Library& library);

/** Everything the "state" payload shows, gathered by the processor under its state lock. */
struct UiStateInputs
{
    int presetIdx = 0;
    int memIdx = -1;
    juce::String curNum, curName, curRef;
    int curBank = 0;
    juce::var baseVar;                         // merged preset of sound A
    std::array<float, kNumKnobs> knobValues{}; // plain values, knob-table order
    std::array<float, 6> extraValues{};        // raw values, extraDefs() order
    float monoValue = 0.0f;                    // raw "mono"
    int presetBIdx = -1;
    int learnTarget = -1;         // index into learnIds, −1 when not learning
    std::array<int, 128> ccMap{}; // learnIds index + 1 per controller, 0 = free
    bool splitLearnArmed = false;
    bool sustainShown = false;
    float modShown = 0.0f;
    std::array<juce::var, 10> slots; // memories M1..M10, void when empty
    bool memUnsaved = false;         // a saved memory is not on disk yet
    int filesKeptAside = 0;          // unreadable user files moved aside so far; the page says so when it grows
    ExpressionSettings expression;
    TuningSettings tuning;
    // Sound A's and sound B's scale as the panel names it; empty for equal temperament.
    std::array<juce::String, 2> scaleTitles;
};

/** The "state" payload, keys in protocol order. "edited" follows the same rule as a saved
    memory's " · edited" mark (isEdited); "learn" and "midiMap" leave out anything outside learnIds;
    "expression" is the expression settings' object as the state and the memories save it,
    "tuning" transpose and master tune's as the state saves it, and "scales" the names of sound A's
    and sound B's scales, "" for equal temperament. */
juce::var makeStateForUI(const UiStateInputs& in, const Library& library, const std::vector<juce::String>& learnIds);

constexpr int kScopeRingSize = 4096;
constexpr int kScopePoints = 350;

/** The "scope" payload from the output ring (kScopeRingSize samples, writePos the next sample to
    be written): 350 samples four apart starting at the first rising zero crossing found 1497 to
    2695 samples past writePos (or 1496 past it when there is none), so a steady tone is drawn from
    the same phase every time; values rounded to three decimals to keep the event small. */
juce::var makeScopeTrace(const float* ring, int writePos);

/** The "keys" payload: the ascending note numbers whose flag is set. */
juce::var makeKeysList(const bool* keysDown);
} // namespace tarvex

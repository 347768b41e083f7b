#pragma once

#include <array>
#include <cstddef>

namespace tarvex
{
/** Every number of a compiled patch that comes from a preset. */
enum class PatchField
{
    // The preset's top level and its groups.
    gain,
    velSens,
    drift,
    keyDecay,
    keyTrack,
    filterSustain,
    filterRelease,
    lfoDelay,
    lfoAmp,
    lfoSync,
    delayTime,
    delayFeedback,
    delaySync,
    shimmer,
    space,
    // Inside each layer object, and its "env" and "pe" objects.
    layerGain,
    octave,
    detune,
    spread,
    width,
    unison,
    envAttack,
    envDecay,
    envSustain,
    pitchEnvAmount,
    pitchEnvTime,
    pulseWidth,
    pwmRate,
    pwmDepth,
    carrierRatio,
    modRatio,
    modIndex,
    indexDecay,
    indexSustain,
    feedback,
    mod2Ratio,
    mod2Index,
    index2Decay,
    index2Sustain,
    layerKeyDecay,
    velToIndex,
    syncRatio,
    count
};

/** Where a field is stored in a preset, the range the engine honours and the value a preset
    without it gets. The ranges hold every factory sound and keep the engine's arithmetic bounded:
    delay reads within the echo line, phase steps and FM deviations far from overflow, decays that
    end, feedback below one. */
struct FieldRange
{
    const char* group; // "" (top level), "filter", "fenv", "lfo", "fx", "layer", "layer.env", "layer.pe"
    const char* key;
    float lo, hi;
    float defaultValue;
    bool zeroIsOff = false; // a beat-synced time: 0 or less switches it off, any other value is clamped

    /** What the compiler stores for a value read from a preset: the default for anything that is
        not a finite number, else the value pulled into lo..hi (or 0, switched off). */
    float apply(double value) const noexcept;
};

constexpr std::size_t kNumPatchFields = (std::size_t) PatchField::count;

/** The table, in PatchField order. */
const std::array<FieldRange, kNumPatchFields>& patchRanges();

inline const FieldRange& rangeOf(PatchField field)
{
    return patchRanges()[(std::size_t) field];
}
} // namespace tarvex

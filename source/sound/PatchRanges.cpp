/*
 * Keeps the limits and defaults for the numbers a preset can supply, and the rule that brings a
 * raw value within them. Rows are found by casting a PatchField to an index, so a row's position
 * is its identity. The table is a compile-time constant and can be read without any set-up.
 */
#include "sound/PatchRanges.h"

#include <algorithm>
#include <cmath>

namespace tarvex
{
float FieldRange::apply(double value) const noexcept
{
    // This has to come first: NaN would pass through the clamp unchanged. An infinite value also
    // takes the default, not the nearest limit.
    if (! std::isfinite(value))
        return defaultValue;
    // Without this branch a 0 would be raised to the lower limit and switch syncing on. For a sync
    // row 0 stays 0, 0.001 becomes 1/64 and 20 becomes 16.
    if (zeroIsOff && value <= 0.0)
        return 0.0f;
    // Clamped as a double and narrowed afterwards, so 1e300 for the preset gain gives 8 and never
    // has to fit a float unclamped.
    return (float) std::clamp(value, (double) lo, (double) hi);
}

namespace
{
// Times in seconds, pitches in cents or semitones, synced times in beats. The shortest synced
// period, 1/64 beat, keeps a synced LFO below one cycle per sample at 400 BPM.
constexpr float kShortestBeat = 1.0f / 64.0f;

// Rows must stay in PatchField order. The two sync rows have a default of 0, below their lower
// limit, which works because apply returns defaults unclamped and treats 0 as off.
constexpr std::array<FieldRange, kNumPatchFields> kPatchRanges{{
    {"", "gain", 0.0f, 8.0f, 1.0f},
    {"", "vel", 0.0f, 1.0f, 0.55f},
    {"", "drift", 0.0f, 50.0f, 2.5f},
    {"", "keyDecay", -2.0f, 2.0f, 0.0f},
    {"filter", "key", -1.0f, 2.0f, 0.5f},
    {"fenv", "s", 0.0f, 1.0f, 0.4f},
    {"fenv", "r", 0.0f, 10.0f, 0.5f},
    {"lfo", "delay", 0.0f, 10.0f, 0.0f},
    {"lfo", "amp", 0.0f, 1.0f, 0.0f},
    {"lfo", "sync", kShortestBeat, 16.0f, 0.0f, true},
    {"fx", "dtime", 0.02f, 2.0f, 0.375f}, // the echo line holds 2.1 s
    {"fx", "dfb", 0.0f, 0.95f, 0.35f},
    {"fx", "dsync", kShortestBeat, 16.0f, 0.0f, true},
    {"fx", "shimmer", 0.0f, 1.0f, 0.0f},
    {"fx", "space", 0.0f, 2.0f, 1.0f},
    {"layer", "gain", 0.0f, 4.0f, 1.0f},
    {"layer", "oct", -4.0f, 4.0f, 0.0f},
    {"layer", "det", -2400.0f, 2400.0f, 0.0f},
    {"layer", "spread", 0.0f, 1200.0f, 0.0f},
    {"layer", "width", 0.0f, 1.0f, 0.6f},
    {"layer", "uni", 1.0f, 8.0f, 1.0f},
    {"layer.env", "a", 0.0f, 10.0f, 0.0f},
    {"layer.env", "d", 0.0f, 10.0f, 0.0f},
    {"layer.env", "s", 0.0f, 1.0f, 1.0f},
    {"layer.pe", "amt", -48.0f, 48.0f, 0.0f},
    {"layer.pe", "time", 0.0f, 10.0f, 0.0f},
    {"layer", "pw", 0.05f, 0.95f, 0.5f},
    {"layer", "pwmRate", 0.0f, 20.0f, 0.5f},
    {"layer", "pwmDepth", 0.0f, 0.45f, 0.0f},
    {"layer", "cr", 0.0f, 16.0f, 1.0f},
    {"layer", "mr", 0.0f, 32.0f, 1.0f},
    {"layer", "idx", 0.0f, 32.0f, 1.0f},
    {"layer", "idec", 0.0f, 10.0f, 0.5f},
    {"layer", "isus", 0.0f, 1.0f, 0.15f},
    {"layer", "fb", 0.0f, 1.0f, 0.0f},
    {"layer", "mr2", 0.0f, 32.0f, 0.0f},
    {"layer", "idx2", 0.0f, 32.0f, 0.0f},
    {"layer", "idec2", 0.0f, 10.0f, 0.3f},
    {"layer", "isus2", 0.0f, 1.0f, 0.0f},
    {"layer", "kd", -2.0f, 2.0f, 0.0f},
    {"layer", "vs", 0.0f, 1.0f, 0.65f},
    {"layer", "sr", 1.0f, 16.0f, 2.0f},
}};

// An array with too few rows is padded with null keys, which this catches at compile time. It does
// not detect two rows in the wrong order.
static_assert(std::all_of(kPatchRanges.begin(), kPatchRanges.end(),
                          [](const FieldRange& r) { return r.key != nullptr; }),
              "one entry for every PatchField");
} // namespace

const std::array<FieldRange, kNumPatchFields>& patchRanges()
{
    return kPatchRanges;
}
} // namespace tarvex

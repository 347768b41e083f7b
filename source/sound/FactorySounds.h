#pragma once

#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/Patch.h"

#include <array>
#include <memory>
#include <vector>

namespace tarvex
{
/** How a combo preset sets up sound B, in the terms of the live settings. */
struct ComboSetup
{
    int soundB = -1;         // preset index of sound B; −1: the name is unknown and B stays as it is
    float layerMode = 1.0f;  // LayerMode: 1 layered, 2 split
    float splitNote = 60.0f; // only when hasSplit
    bool hasSplit = false;
    float bVolume = 0.8f;
    float bOctave = 0.0f;
};

/** One factory preset compiled and ready to play: what sound A (or sound B) needs to switch to it
    within a block, with nothing to compile or allocate. */
struct FactorySound
{
    PatchPtr patch;
    /** Each knob as the preset stores it (sound B plays these), in table order; knobs without a
        preset key (Volume) hold their default. */
    std::array<float, kNumKnobs> knobValues{};
    /** The same as the host parameters hold them once the preset set them (range, step and the
        parameters' round trip applied): what sound A plays. */
    std::array<float, kNumKnobs> hostKnobValues{};
    bool mono = false;
    bool isCombo = false;
    ComboSetup combo; // when isCombo
};

/** The factory library and every preset compiled, built once per process and shared, read-only, by
    every instance: the parsed document, the compiled patches (with their wave tables) and each
    preset's knob values.

    Threads: `shared` runs on a message thread (it may parse and compile, about 20 ms the first
    time); it hands out the same object while any instance holds it and builds a new one after
    the last has gone. The object never changes once built, so any thread may read it, the audio
    thread included (by reference: it never holds or drops the shared pointer). */
class FactorySounds
{
public:
    /** The library document at this address (the program's embedded resource), parsed and
        compiled once for every instance that asks while one holds it. */
    static std::shared_ptr<const FactorySounds> shared(const char* libraryJson, int numBytes);

    /** Parses and compiles a library document (an empty library for text that is not one). */
    explicit FactorySounds(const juce::String& libraryJson);

    const Library& library() const noexcept { return lib; }
    int size() const noexcept { return (int) sounds.size(); }
    /** Preset i, 0 ≤ i < size(). */
    const FactorySound& sound(int i) const noexcept { return sounds[(size_t) i]; }

private:
    Library lib;
    std::vector<FactorySound> sounds;
};

/** The plain value a host parameter of this knob reports after being set to plainValue: clamped to
    the range and snapped to its step, through the parameter's normalised round trip. */
float asHostParameterHolds(const KnobDef& knob, float plainValue);

/** The combo set-up of a merged preset, when it carries one. */
bool readCombo(const Library& library, const juce::var& merged, ComboSetup& combo);
} // namespace tarvex

#pragma once

#include "plugin/BlockProcessor.h"
#include "plugin/HostParameters.h"
#include "sound/FactorySounds.h"
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/Patch.h"
#include "userdata/PluginState.h"
#include "userdata/SoundIdentity.h"
#include "userdata/StoredScale.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

/** What the instrument sounds like, as the message thread keeps it: sound A's identity and base,
    sound B with its knobs, whether a combo set up the pair, and the patches installed for the
    audio thread. It loads factory presets as sound A and sound B (a combo preset sets up a layered
    or split pair), memories, the saved state's sound and the live settings, and follows a program
    change the audio thread already plays.

    Every change of sound goes through `changeSound`: it takes `lock`, makes the change (which sets
    host parameters quietly), hands the result to the audio thread under a new number before the
    lock is released, and tells the host after: a host callback may well wait for a lock of the
    host's own that one of its threads holds while it asks us for the state, and a state read under
    `lock` never mixes two sounds.

    Threads. The message thread, or a host's thread restoring a state or asking for it; `lock`
    guards every member. Functions named …Locked run inside a change (or with `lock` held). */
class SoundState
{
public:
    using Mask = HostParameters::Mask;

    /** Where a change comes from, which decides how it is handed over and told. */
    enum class Origin
    {
        here,        // made here: handed to the audio thread under a new number, its values told to the host
        hostProgram, // a program the host chose: as here, told as a program change inside gestures
        played       // a program change the audio thread plays already: its number kept, nothing handed over
    };

    /** factory, params and block outlive this. */
    SoundState(const tarvex::FactorySounds& factory, HostParameters& params, BlockProcessor& block);

    /** Every change of sound: change runs under lock and returns the parameters it set, or nothing
        when it found nothing to change (then nothing is handed over or told). played: the number of
        the program change the audio thread plays (Origin::played); a sound chosen here since is the
        later change and stays. */
    void changeSound(const std::function<std::optional<Mask>()>& change, Origin origin = Origin::here,
                     std::uint64_t played = 0);

    /** Factory preset i as sound A; the index wraps. Sets up sound B when the preset is a combo. */
    void loadPreset(int i);
    /** Factory preset i as sound B; switches layering on when it was off. */
    void loadPresetB(int i);
    /** Factory preset i (clamped) as sound B, without touching the layer settings. */
    void setPresetB(int i);
    /** Makes a merged preset the base of sound A: installs its patch and sets every knob from it. */
    void applyBase(const juce::var& merged);
    /** Compiles a merged preset and hands the patch to engine A, as a new sound or as the one playing. */
    void installPatch(const juce::var& merged, tarvex::PatchRole role);
    /** Restores sound B and the six live settings from an object made by `liveVar`. */
    void applyLive(const juce::var& live);
    /** Makes what the host, the panel and the saved state show follow a program change the audio
        thread played (ControlMailbox::packProgram): identity, parameters, rooms. */
    void followPlayedProgram(std::int64_t played);

    /** Sound B's name and the six live settings, for memories and the saved state. */
    juce::var liveVar() const;

    /** Sound A's (0) or sound B's (1) scale as it stands; equal temperament for another sound. */
    tarvex::StoredScale scaleOf(int which) const;
    /** Gives sound which (0 = A, 1 = B) a scale (equal temperament clears it), played from the next
        block on and kept in the state and the memories. A scale whose texts do not read changes
        nothing: its one refusal line comes back. Empty when the scale was taken. */
    juce::String setScale(int which, const tarvex::StoredScale& scale);

    // The parts changes are made of, inside changeSound.
    Mask loadPresetLocked(int i);
    /** compiled: the merged preset's patch when it is at hand (a factory preset's), else compiled here. */
    Mask applyBaseLocked(const juce::var& merged, tarvex::PatchPtr compiled = nullptr);
    Mask applyLiveLocked(const juce::var& live);
    /** Memory i (an object) as the sound, with its live settings or sound A alone. */
    Mask loadMemoryLocked(int i, const juce::var& memory);
    /** The sound as memory i with the knob values of the moment (and expression, the settings' object):
        from now on it is memory i, not edited, playing on unchanged. Returns the memory. */
    juce::var storeAsMemoryLocked(int i, const juce::var& expression);
    /** The saved state's sound: identity, base, knob values, live settings. */
    Mask restoreLocked(const tarvex::PluginState& state);
    /** The sound into a state to save (under lock). */
    void captureLocked(tarvex::PluginState& state) const;

    mutable juce::CriticalSection lock;
    tarvex::SoundIdentity identity; // sound A
    juce::var varB;                 // sound B's merged preset
    tarvex::Knobs knobsB;           // sound B's knobs from its preset
    int presetBIdx = -1;
    bool comboActive = false;                  // a combo preset set up the pair
    std::array<tarvex::StoredScale, 2> scales; // sound A's and sound B's
    std::array<juce::String, 2> scaleTitles;   // their StoredScale::title

private:
    /** Sound B as preset i (clamped): its knobs, room and patch, handed over with the next publication. */
    void setSoundBLocked(int i);
    /** Sound A's next patch: its room is generated now, the patch handed over with the next publication. */
    void installPatchLocked(tarvex::PatchPtr patch, tarvex::PatchRole role = tarvex::PatchRole::newSound);
    /** Sets a scale that reads (equal temperament for one that does not) and hands its table over. */
    void setScaleLocked(int which, const tarvex::StoredScale& scale);
    /** Hands the change just made (the parameters as now set, sound B's knobs and the patches
        installed for it) to the audio thread under a new number; returns that number. */
    std::uint64_t publishLocked();

    const tarvex::FactorySounds& factory;
    const tarvex::Library& library;
    HostParameters& params;
    BlockProcessor& block;
    tarvex::PatchPtr pendingPatchA, pendingPatchB; // installed, not yet handed over
    tarvex::PatchRole pendingRoleA = tarvex::PatchRole::newSound;
    std::uint64_t latestGeneration = 0; // the latest change of sound made here
};

#pragma once

#include "sound/MidiNumbers.h"
#include "userdata/SharedJsonFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <vector>

namespace tarvex
{
/** Which hardware controller drives which learnable setting, and the "midi.json" file that keeps the
    bindings for every instance on the machine.

    A binding is stored per controller number as the target's index in the learnable ids plus one
    (0 = free): each controller drives at most one target, a target may have several controllers. */
namespace midimap
{
constexpr int kNumControllers = 128;
using Bindings = std::array<int, kNumControllers>;
using LearnIds = std::vector<juce::String>;

/** Controllers a player may learn: 2..31, 33..63, 65..119. Bank select (0, 32), the modulation wheel
    (1), the sustain pedal (64) and the channel mode messages (120..127) keep their own meaning. */
constexpr bool isLearnable(int cc) noexcept
{
    return cc > midi::kModWheel && cc < midi::kAllSoundOff && cc != midi::kBankSelectFine && cc != midi::kSustainPedal;
}

/** Position of id among the learnable ids, or −1 for an empty or unknown id (which cancels learning). */
int targetIndex(const LearnIds& learnIds, const juce::String& id);

/** "midi.json" in userDataFolder(). */
juce::File defaultFile();

/** Bindings from a parsed map: each property's key is read like C's atoi (leading decimal digits,
    anything else 0) and its value as text; the entry counts only when the number is learnable and
    the text is a learnable id. Everything else, and a root that is not an object, is skipped. */
Bindings parse(const juce::var& root, const LearnIds& learnIds);

/** Bindings read from file; missing or unreadable gives none. */
Bindings read(const juce::File& file, const LearnIds& learnIds);

/** The map as an object, one property per bound controller in ascending order, keyed by the number
    in decimal; entries pointing outside learnIds are left out. */
juce::var toJson(const Bindings& bindings, const LearnIds& learnIds);

/** Changes the map file the way the memories are saved (updateSharedJsonFile): under the shared-file
    lock, change gets the bindings the file holds now (none when it is missing or cannot be read, in
    which case it is kept aside) and edits them; the result is written as toJson. Instances learning
    at the same time thus all keep their controllers. */
FileSave update(const juce::File& file, const LearnIds& learnIds, const std::function<void(Bindings&)>& change);
} // namespace midimap
} // namespace tarvex

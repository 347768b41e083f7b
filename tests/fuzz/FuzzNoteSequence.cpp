// What a player, a host and the front panel do (keys, pedal, sound changes by MIDI, host, page,
// memories and combos, mono, arpeggiator, layer, split and octave moves), decoded from the
// fuzzer's bytes into the same kind of sequence the property test draws from a seeded generator
// (tests/plugin/NoteSequence.h), played through the whole processor. A sequence that does not end
// in silence once every key and the pedal are up (tests/plugin/SequencePlayer.h) aborts.
//
// Input: one byte per choice, as ByteChoices reads them; the sequence ends with the bytes.
#include "../plugin/NoteSequence.h"
#include "../plugin/SequencePlayer.h"
#include "FuzzKit.h"

#include <cstdint>

namespace
{
struct Stage
{
    tarvex::test::SequencePlayer player{fuzzProcessor(), 22050.0};
    tarvex::test::PresetPools pools = tarvex::test::PresetPools::of(fuzzProcessor().library);

    Stage() { player.storeMemories(pools); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Stage& stage = *new Stage(); // lives as long as the process, as fuzzProcessor does
    tarvex::test::ByteChoices choices(data, size);
    const auto sequence = tarvex::test::makeNoteSequence(choices, stage.pools, 48);

    // Each input from a freshly prepared processor, so that a finding plays the same on its own.
    stage.player.prepare();
    const auto verdict = stage.player.play(sequence);
    if (! verdict.silent)
    {
        std::fprintf(stderr, "stuck: %s\n%s", verdict.why.c_str(), sequence.describe().c_str());
        std::abort();
    }
    return 0;
}

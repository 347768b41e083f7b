// Whatever a player, a host and the front panel do, in whatever order (sound changes by MIDI, by
// the host and from the page, memories and combos, mono and the arpeggiator switched, layer and
// split moved, the pedal, keys struck and struck again), once every key and the pedal are up the
// instrument falls silent. SequencePlayer.h defines the silence checked.
//
// The seeded runs play ALVERIQ_SEQUENCES sequences each (default 1000); the fuzz target
// fuzz_sequence searches the same kind of sequence for longer.
#include "ProcessorFixture.h"
#include "SequencePlayer.h"

#include <cstdlib>
#include <map>

using namespace tarvex::test;

namespace
{
// A low rate keeps thousands of tails quick; nothing that decides when a note ends depends on it.
constexpr double kRate = 22050.0;

struct Stage
{
    std::unique_ptr<TarvexProcessor> processor = std::make_unique<TarvexProcessor>();
    SequencePlayer player{*processor, kRate};
    PresetPools pools = PresetPools::of(processor->library);

    Stage() { player.storeMemories(pools); }

    int preset(const char* name) const
    {
        const int i = processor->library.indexOf(name);
        EXPECT_GE(i, 0) << name;
        return std::max(0, i);
    }
};

Step step(Action action, int value = 0, int second = 0)
{
    Step s;
    s.action = action;
    s.value = value;
    s.second = second;
    return s;
}

Step press(int note)
{
    return step(Action::press, note, 100);
}

Step release(int note)
{
    return step(Action::release, note);
}

// Long enough for the timer to pick up a MIDI program change (33 ms).
Step waitForTimer()
{
    return step(Action::wait, 40);
}

Step midiProgram(int preset)
{
    return step(Action::midiProgram, preset % 128, preset / 128);
}
} // namespace

TEST(NoStuckNote, EachKnownWayToStickEndsInSilence)
{
    Stage stage;
    const int polyBrass = stage.preset("Poly Brass 8");
    const int classicSolo = stage.preset("Classic Solo");
    const int infinitePad = stage.preset("Infinite Pad");

    struct Case
    {
        const char* name;
        int startLayerMode;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a chord held through a MIDI program change to a mono sound",
         0,
         {press(60), press(64), press(67), waitForTimer(), midiProgram(classicSolo), waitForTimer(), release(60),
          release(64), release(67)}},
        {"a chord held while the host switches mono on",
         0,
         {press(60), press(64), press(67), step(Action::mono, 1), release(64), release(60), release(67)}},
        {"a chord held into mono play, released under the pedal",
         0,
         {press(60), press(64), step(Action::pedal, 0, 1), step(Action::mono, 1), release(60), release(64),
          step(Action::pedal, 0, 0)}},
        {"a key struck again after the split point moved above it",
         2,
         {step(Action::splitNote, 60), press(55), step(Action::splitNote, 50), press(55), release(55), release(55)}},
        {"a key struck again after layering changed to a split below it",
         1,
         {press(65), step(Action::splitNote, 60), step(Action::layerMode, 2), press(65), release(65), release(65)}},
        {"a key struck again after sound B's octave moved",
         1,
         {press(60), step(Action::octaveB, 1), press(60), release(60), release(60)}},
        {"the pedal lifted while sound B rests",
         1,
         {step(Action::pedal, 0, 1), step(Action::layerMode, 0), step(Action::wait, 6500), step(Action::pedal, 0, 0),
          step(Action::layerMode, 1), press(60), release(60)}},
        {"sound B's release longer than its six-second tail",
         1,
         {step(Action::panelSoundB, infinitePad), press(60), step(Action::wait, 1000), release(60),
          step(Action::layerMode, 0)}},
    };
    for (const auto& c : cases)
    {
        NoteSequence sequence;
        sequence.startPreset = polyBrass;
        sequence.startLayerMode = c.startLayerMode;
        sequence.steps = c.steps;
        const auto verdict = stage.player.play(sequence);
        EXPECT_TRUE(verdict.silent) << c.name << ": " << verdict.why;
    }
}

class NoStuckNoteSeeded : public ::testing::TestWithParam<int>
{
};

TEST_P(NoStuckNoteSeeded, EverySequenceEndsInSilence)
{
    const char* requested = std::getenv("ALVERIQ_SEQUENCES");
    const int count = requested != nullptr ? std::max(1, std::atoi(requested)) : 1000;
    const int layerMode = GetParam();
    Stage stage;

    int stuck = 0;
    std::map<std::string, int> byCause;
    std::string first;
    for (int i = 0; i < count; ++i)
    {
        // Seeds of their own for each layer mode.
        const auto seed = (std::uint32_t)(layerMode * 1000003 + i);
        SeededChoices choices(seed);
        auto sequence = makeNoteSequence(choices, stage.pools, 16);
        sequence.startLayerMode = layerMode;
        const auto verdict = stage.player.play(sequence);
        if (verdict.silent)
            continue;
        ++stuck;
        ++byCause[verdict.why.substr(0, verdict.why.find(':'))];
        if (first.empty())
            first = "seed " + std::to_string(seed) + ": " + verdict.why + "\n" + sequence.describe();
    }

    std::string causes;
    for (const auto& [why, n] : byCause)
        causes += std::to_string(n) + " × " + why + "\n";
    EXPECT_EQ(stuck, 0) << "of " << count << " sequences:\n" << causes << "first:\n" << first;
}

INSTANTIATE_TEST_SUITE_P(LayerModes, NoStuckNoteSeeded, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& mode)
                         { return mode.param == 1 ? "Layered" : "Split"; });

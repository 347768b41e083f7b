// A MIDI program change plays its preset from the sample it arrives at, with the preset's knob
// values, while the host parameters, the panel and the host's program number follow on the
// message thread; a change chosen there afterwards is the later one and stays.
#include "ProcessorFixture.h"

using namespace tarvex::test;

namespace
{
juce::MidiBuffer programChangeThenNote(int programPosition, int preset, int notePosition, int note)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, preset / 128), programPosition);
    midi.addEvent(juce::MidiMessage::programChange(1, preset % 128), programPosition);
    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), notePosition);
    return midi;
}

/** The patch of the newest voice sounding note, or nullptr. */
const tarvex::Patch* patchPlaying(const tarvex::Engine& engine, int note)
{
    const tarvex::Voice* newest = nullptr;
    for (const auto& v : engine.voices)
        if (v.sounding() && v.note == note && (newest == nullptr || v.stamp > newest->stamp))
            newest = &v;
    return newest != nullptr ? newest->voicePatch : nullptr;
}

float knobValue(const tarvex::Knobs& k, const char* id)
{
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        if (juce::String(knobs[j].id) == id)
            return k.*tarvex::kKnobFields[j];
    return -1.0f;
}
} // namespace

TEST(ProgramChange, ANoteAtOrAfterTheChangePlaysTheNewPresetAtEveryBlockSize)
{
    constexpr double kRate = 48000.0;
    constexpr int kFrom = 0, kTo = 16; // A1 to C1, a mono sound with other knobs
    for (const int blockSize : {64, 512, 2048})
        for (const double afterMs : {0.0, 2.0, 5.0, 10.0})
        {
            SCOPED_TRACE("block " + std::to_string(blockSize) + ", note " + std::to_string(afterMs) + " ms after");
            auto p = makePreparedProcessor(kRate, blockSize);
            p->loadPreset(kFrom);
            runBlock(*p, {}, blockSize);

            // The change lands in the middle of a block; the note may fall in a later one.
            const int changeAt = blockSize / 2;
            const int noteAt = changeAt + (int) std::lround(afterMs * kRate / 1000.0);
            juce::MidiBuffer first, second;
            const auto both = programChangeThenNote(changeAt, kTo, noteAt, 72);
            for (const auto meta : both)
            {
                if (meta.samplePosition < blockSize)
                    first.addEvent(meta.getMessage(), meta.samplePosition);
                else
                    second.addEvent(meta.getMessage(), meta.samplePosition - blockSize);
            }
            runBlock(*p, first, blockSize);
            runBlock(*p, second, blockSize);

            const auto& to = p->factory->sound(kTo);
            EXPECT_EQ(patchPlaying(p->block.engineA, 72), to.patch.get());
            // Before the message thread has caught up, the knobs are the preset's, not the old
            // parameter values, and mono is on.
            EXPECT_EQ(p->presetIdx, kFrom);
            EXPECT_FLOAT_EQ(knobValue(p->block.engineA.knobs, "cutoff"), to.hostKnobValues[0]);
            EXPECT_TRUE(p->block.engineA.knobs.mono);

            // Then the host parameters and the program number follow, and the sound stays.
            p->timerCallback();
            runBlock(*p, {}, blockSize);
            EXPECT_EQ(p->presetIdx, kTo);
            EXPECT_FLOAT_EQ(p->rawParam("cutoff"), to.hostKnobValues[0]);
            EXPECT_FLOAT_EQ(knobValue(p->block.engineA.knobs, "cutoff"), to.hostKnobValues[0]);
            EXPECT_EQ(p->block.engineA.livePatch, to.patch.get());
        }
}

TEST(ProgramChange, ANoteBeforeTheChangeInTheSameBlockKeepsTheOldPreset)
{
    auto p = makePreparedProcessor();
    int poly = 1; // a polyphonic preset, so that the later note leaves the earlier one sounding
    while (p->factory->sound(poly).mono)
        ++poly;
    const int early = 60, late = 64;
    juce::MidiBuffer midi = programChangeThenNote(300, poly, 300, late);
    midi.addEvent(juce::MidiMessage::noteOn(1, early, (juce::uint8) 100), 299);
    runBlock(*p, midi);
    EXPECT_EQ(patchPlaying(p->block.engineA, early), p->factory->sound(0).patch.get());
    EXPECT_EQ(patchPlaying(p->block.engineA, late), p->factory->sound(poly).patch.get());
}

TEST(ProgramChange, AComboSetsUpBothSoundsAtOnceAndTheHostFollows)
{
    auto p = makePreparedProcessor();
    const int combo = p->library.indexOf("Bass | Lead");
    const int bass = p->library.indexOf("Round Analog Bass");
    ASSERT_GE(combo, 0);
    ASSERT_GE(bass, 0);

    // The low key right after the change is split to sound B, which plays the combo's bass.
    runBlock(*p, programChangeThenNote(100, combo, 101, 40));
    EXPECT_EQ(patchPlaying(p->block.engineB, 40), p->factory->sound(bass).patch.get());
    EXPECT_EQ(patchPlaying(p->block.engineA, 40), nullptr);

    p->timerCallback();
    EXPECT_EQ(p->presetIdx, combo);
    EXPECT_EQ(p->presetBIdx, bass);
    EXPECT_EQ(p->rawParam("layerMode"), 2.0f);
    EXPECT_EQ(p->rawParam("splitNote"), 60.0f);
    EXPECT_TRUE(p->comboActive);

    // A plain preset next ends the pair, on the audio thread as on the message thread.
    runBlock(*p, programChangeThenNote(0, 3, 1, 40));
    EXPECT_NE(patchPlaying(p->block.engineA, 40), nullptr);
    p->timerCallback();
    EXPECT_EQ(p->rawParam("layerMode"), 0.0f);
    EXPECT_FALSE(p->comboActive);
}

TEST(ProgramChange, ASoundChosenOnThePanelAfterTheChangeWins)
{
    auto p = makePreparedProcessor();
    runBlock(*p, programChangeThenNote(0, 16, 1, 60));
    p->loadPreset(40); // before the timer has followed the program change
    p->timerCallback();
    runBlock(*p);
    EXPECT_EQ(p->presetIdx, 40);
    EXPECT_EQ(p->block.engineA.livePatch, p->factory->sound(40).patch.get());
    EXPECT_FLOAT_EQ(knobValue(p->block.engineA.knobs, "cutoff"), p->rawParam("cutoff"));
}

TEST(ProgramChange, KnobsMovedOnceTheHostFollowsActOnTheSoundAgain)
{
    auto p = makePreparedProcessor();
    runBlock(*p, programChangeThenNote(10, 16, 11, 60));
    p->setHostParam("cutoff", 321.0f); // not yet caught up: the preset's value plays
    runBlock(*p);
    EXPECT_FLOAT_EQ(knobValue(p->block.engineA.knobs, "cutoff"), p->factory->sound(16).hostKnobValues[0]);
    p->timerCallback();
    p->setHostParam("cutoff", 321.0f);
    runBlock(*p);
    EXPECT_FLOAT_EQ(knobValue(p->block.engineA.knobs, "cutoff"), 321.0f);
}

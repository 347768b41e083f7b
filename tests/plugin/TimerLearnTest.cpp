/*
 * Exercises MIDI learn, preset selection and split learn through a real processor. Messages go
 * into processBlock, and timerCallback is then called by hand, after which parameters and presets
 * are checked. Bindings are checked both in the mailbox's controller map and in the JSON map file,
 * which is read only after finishSaves has let pending writes land.
 */
#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// A processor ready to take blocks, in its own configuration folder.
struct Running
{
    // Declared before the processor, so the temporary folder is in place when the constructor
    // reads the map file and is removed only after the processor is destroyed.
    TempConfigHome home;
    TarvexProcessor proc;
    Running() { proc.prepareToPlay(48000.0, 256); }

    void play(std::initializer_list<juce::MidiMessage> messages)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        int position = 0;
        // One sample apart, so the processor meets the messages in the order they were listed.
        for (const auto& m : messages)
            midi.addEvent(m, position++);
        proc.processBlock(buffer, midi);
    }

    // The map file once the saves asked for so far are written.
    juce::var mapFile()
    {
        proc.finishSaves();
        return juce::JSON::parse(home.midiFile().loadFileAsString());
    }
};

juce::MidiMessage cc(int controller, int value)
{
    return juce::MidiMessage::controllerEvent(1, controller, value);
}
} // namespace

TEST(TimerLearn, FirstControllerBindsWithoutMovingTheKnobAndTheNextFollowsItsMapping)
{
    Running r;
    const float before = r.proc.rawParam("cutoff");
    r.proc.startLearn("cutoff");
    r.play({cc(74, 10)});
    r.proc.timerCallback();
    EXPECT_EQ(r.proc.rawParam("cutoff"), before);
    // -1 means that no learn is waiting; the first controller used it up, so the next one moves
    // the knob.
    EXPECT_EQ(r.proc.block.mailbox.learnTarget.load(), -1);
    EXPECT_EQ(r.mapFile()["74"].toString(), "cutoff"); // asked for within one tick

    // 64/127 of a logarithmic 30..16000 Hz range: 30 × (16000/30)^(64/127), about 710 Hz, where a
    // linear mapping would give about 8080 Hz.
    r.play({cc(74, 64)});
    r.proc.timerCallback();
    EXPECT_NEAR(r.proc.rawParam("cutoff"), 30.0f * std::pow(16000.0f / 30.0f, 64.0f / 127.0f), 1.0f);
    r.play({cc(74, 127)});
    r.proc.timerCallback();
    EXPECT_NEAR(r.proc.rawParam("cutoff"), 16000.0f, 0.5f);
}

TEST(TimerLearn, MapFileKeepsAscendingControllersAndMovesRelearnedOnes)
{
    Running r;
    // Learned in the order 90, 7, 20, 90, so neither learning order nor text order, which puts
    // "20" before "7", would pass the order check below.
    for (auto [id, controller] : {std::pair{"vol", 90}, {"bVol", 7}, {"vol", 20}, {"res", 90}})
    {
        r.proc.startLearn(id);
        r.play({cc(controller, 1)});
        r.proc.timerCallback();
    }
    // Two controllers drive Volume; 90 moved from Volume to Resonance.
    r.proc.finishSaves();
    const juce::String text = r.home.midiFile().loadFileAsString();
    EXPECT_TRUE(text.indexOf("\"7\"") < text.indexOf("\"20\"") && text.indexOf("\"20\"") < text.indexOf("\"90\""))
        << text;
    EXPECT_EQ(r.mapFile()["7"].toString(), "bVol");
    EXPECT_EQ(r.mapFile()["20"].toString(), "vol");
    EXPECT_EQ(r.mapFile()["90"].toString(), "res");

    r.play({cc(20, 0)});
    r.proc.timerCallback();
    EXPECT_EQ(r.proc.rawParam("vol"), 0.0f);

    // A fresh instance reads the same bindings back.
    TarvexProcessor other;
    // An entry holds the parameter's learn index plus one, leaving 0 for an unbound controller:
    // vol is index 18, res is index 1.
    EXPECT_EQ(other.block.mailbox.ccMap[20].load(), 1 + 18);
    EXPECT_EQ(other.block.mailbox.ccMap[90].load(), 1 + 1);

    r.proc.clearLearn();
    // Clearing writes an empty JSON object; it does not delete the file.
    ASSERT_NE(r.mapFile().getDynamicObject(), nullptr);
    EXPECT_EQ(r.mapFile().getDynamicObject()->getProperties().size(), 0);
}

TEST(TimerLearn, ReservedControllersAndUnknownIdsAreDroppedFromTheFile)
{
    TempConfigHome home;
    ASSERT_TRUE(home.dataFolder().createDirectory());
    // Must be on disk before the processor below is constructed, because the map is read in the
    // constructor.
    ASSERT_TRUE(home.midiFile().replaceWithText(R"({"1": "cutoff", "64": "res", "0": "cutoff", "32": "res",
        "120": "cutoff", "123": "res", "127": "env", "07": "cutoff", "x": "cutoff", "75": "nothing", "76": "layerMode"})"));
    TarvexProcessor proc;
    // Only "07" survives, read as controller 7 and bound to cutoff (index 0, stored as 1). The
    // rest fail for a reserved controller, a key that is no number, an unknown id (75) or a
    // parameter that cannot be learned (76).
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(proc.block.mailbox.ccMap[(size_t) c].load(), c == 7 ? 1 : 0) << c;
}

TEST(TimerLearn, LearnableIdsAndCancelling)
{
    Running r;
    r.proc.startLearn("vol");
    EXPECT_EQ(r.proc.block.mailbox.learnTarget.load(), 18);
    r.proc.startLearn("bVol");
    EXPECT_EQ(r.proc.block.mailbox.learnTarget.load(), 33);
    // An id that cannot be learned also cancels the learn already armed for bVol.
    r.proc.startLearn("layerMode");
    EXPECT_EQ(r.proc.block.mailbox.learnTarget.load(), -1);
    r.proc.startLearn("atAmt");
    r.proc.startLearn("");
    EXPECT_EQ(r.proc.block.mailbox.learnTarget.load(), -1);
}

TEST(TimerLearn, BankAndProgramSelectPresetsWithinTheLibrary)
{
    Running r;
    ASSERT_EQ(r.proc.library.presets.size(), 160u);
    // Bank 1, program 2 is preset 1 × 128 + 2 = 130.
    r.play({cc(0, 1), juce::MidiMessage::programChange(1, 2)});
    r.proc.timerCallback();
    EXPECT_EQ(r.proc.presetIdx, 130);
    EXPECT_EQ(r.proc.curNum, "Q3");

    r.play({cc(0, 1), juce::MidiMessage::programChange(1, 40)}); // 168: beyond the library
    r.proc.timerCallback();
    EXPECT_EQ(r.proc.presetIdx, 130);
}

TEST(TimerLearn, SplitLearnClampsThePlayedKey)
{
    Running r;
    // Keys outside 24..96 move to the nearer end, and 61 passes unchanged.
    for (auto [key, split] : {std::pair{20, 24}, {100, 96}, {61, 61}})
    {
        // Armed again on each pass, since capturing a key disarms it.
        r.proc.block.mailbox.splitLearnArmed = true;
        r.play({juce::MidiMessage::noteOn(1, key, (juce::uint8) 100)});
        r.proc.timerCallback();
        EXPECT_EQ(juce::roundToInt(r.proc.rawParam("splitNote")), split) << key;
        EXPECT_FALSE(r.proc.block.mailbox.splitLearnArmed.load());
    }
}

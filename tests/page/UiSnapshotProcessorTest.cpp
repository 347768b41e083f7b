// The processor's "init" and "state" payloads as the page receives them: a fresh instrument, an
// edited and restored knob, memories, MIDI learn and a memory that could not be written.

#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
juce::String json(const juce::var& v)
{
    return juce::JSON::toString(v, true);
}

class ProcessorSnapshots : public testing::Test
{
protected:
    void make() { processor = std::make_unique<TarvexProcessor>(); }
    juce::var state() { return processor->getStateForUI(); }

    TempConfigHome home; // before the processor: it reads its files when constructed
    std::unique_ptr<TarvexProcessor> processor;
};

TEST_F(ProcessorSnapshots, AFreshInstrumentOnTheFirstPresetWithSoundBWarmPad)
{
    make();
    const auto init = processor->getInitForUI();
    EXPECT_EQ(init["banks"].getArray()->size(), 20);
    EXPECT_EQ(init["presets"].getArray()->size(), 160);
    EXPECT_EQ(init["knobs"].getArray()->size(), 39);

    const auto s = state();
    const auto& first = processor->library.presets[0];
    EXPECT_EQ((int) s["presetIdx"], 0);
    EXPECT_EQ((int) s["memIdx"], -1);
    EXPECT_EQ(s["cur"]["num"].toString(), "A1");
    EXPECT_EQ(s["cur"]["name"].toString(), first.name);
    EXPECT_EQ(s["cur"]["ref"].toString(), first.ref);
    EXPECT_EQ((int) s["cur"]["bank"], 0);
    EXPECT_FALSE((bool) s["edited"]);
    EXPECT_EQ((int) s["bIdx"], 27);
    EXPECT_EQ(s["bName"].toString(), "Warm Pad");
    EXPECT_EQ(s["learn"].toString(), "");
    EXPECT_FALSE((bool) s["splitLearn"]);
    EXPECT_EQ(json(s["midiMap"]), "[]");
    EXPECT_EQ(json(s["slots"]), "[null, null, null, null, null, null, null, null, null, null]");
    EXPECT_FALSE((bool) s["memUnsaved"]);
    EXPECT_FALSE((bool) s["hold"]);
    EXPECT_EQ((double) s["mod"], 0.0);

    // Every knob shows its host parameter; the stored values are the preset's.
    for (const auto& knob : tarvex::knobDefs())
    {
        EXPECT_EQ((double) s["values"][knob.id], (double) processor->rawParam(knob.id)) << knob.id;
        if (knob.path[0] != 0)
        {
            EXPECT_NEAR((double) s["base"][knob.id], (double) s["values"][knob.id],
                        1.0e-4 * juce::jmax(1.0, std::abs((double) s["base"][knob.id])))
                << knob.id;
        }
    }
    EXPECT_EQ((double) s["base"]["vol"], (double) 0.72f);
    for (const auto& extra : tarvex::extraDefs())
        EXPECT_EQ((double) s["values"][extra.id], (double) processor->rawParam(extra.id)) << extra.id;
}

TEST_F(ProcessorSnapshots, EditingAKnobMarksTheSoundAndRestoringItClearsTheMark)
{
    make();
    const float stored = processor->rawParam("cutoff");

    processor->setHostParam("cutoff", stored * 1.01f);
    auto s = state();
    EXPECT_TRUE((bool) s["edited"]);
    EXPECT_NEAR((double) s["values"]["cutoff"], stored * 1.01, stored * 1.0e-4);
    EXPECT_NEAR((double) s["base"]["cutoff"], stored, stored * 1.0e-4);

    processor->setHostParam("cutoff", stored);
    EXPECT_FALSE((bool) state()["edited"]);

    // Volume and the layer settings are not part of the sound.
    processor->setHostParam("vol", 0.2f);
    processor->setHostParam("layerMode", 2.0f);
    processor->setHostParam("bVol", 0.1f);
    s = state();
    EXPECT_FALSE((bool) s["edited"]);
    EXPECT_EQ((double) s["values"]["layerMode"], 2.0);

    // Mono is.
    processor->toggleMono();
    s = state();
    EXPECT_TRUE((bool) s["mono"]);
    EXPECT_TRUE((bool) s["edited"]);
}

TEST_F(ProcessorSnapshots, MemoriesShowInTheSlotsAndAsTheCurrentSound)
{
    make();
    processor->loadPreset(9);
    const auto name = processor->curName;
    processor->setHostParam("res", 0.9f);
    processor->saveSlot(2);

    auto s = state();
    EXPECT_EQ((int) s["memIdx"], 2);
    EXPECT_EQ(s["cur"]["num"].toString(), "M3");
    EXPECT_EQ((int) s["presetIdx"], 9);
    EXPECT_FALSE((bool) s["edited"]) << "the saved sound is the new base";
    EXPECT_EQ(json(s["slots"][2]), R"({"name": ")" + name + R"(", "bank": 1})");
    EXPECT_TRUE(s["slots"][0].isVoid());

    processor->loadPreset(20);
    s = state();
    EXPECT_EQ((int) s["memIdx"], -1);
    EXPECT_EQ(s["cur"]["num"].toString(), "C5");

    processor->loadSlot(2);
    s = state();
    EXPECT_EQ((int) s["memIdx"], 2);
    EXPECT_EQ(s["cur"]["num"].toString(), "M3");
    EXPECT_EQ(s["cur"]["name"].toString(), name);
    EXPECT_NEAR((double) s["values"]["res"], 0.9, 1.0e-6);
    EXPECT_FALSE((bool) s["edited"]);
    EXPECT_FALSE((bool) s["memUnsaved"]);
}

TEST_F(ProcessorSnapshots, AMemoryThatCouldNotBeWrittenIsShownAsUnsaved)
{
    make();
    // A regular file where the data folder would have to be: the write fails.
    const auto blocker = home.root.getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    home.point(blocker);

    processor->saveSlot(0);
    processor->finishSaves();
    const auto s = state();
    EXPECT_TRUE((bool) s["memUnsaved"]);
    EXPECT_FALSE(s["slots"][0].isVoid()) << "the sound is kept in the instrument";

    // The next save tries both again. Until its outcome is known the panel is not told "unsaved", so
    // that it hears how each attempt went, this one failing too.
    processor->saveSlot(1);
    EXPECT_FALSE((bool) state()["memUnsaved"]);
    processor->finishSaves();
    EXPECT_TRUE((bool) state()["memUnsaved"]);
}

TEST_F(ProcessorSnapshots, LearnedControllersAndThePendingTarget)
{
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.midiFile().replaceWithText(R"({"74": "cutoff", "7": "bVol"})"));
    make();

    auto s = state();
    EXPECT_EQ(json(s["midiMap"]), R"([{"cc": 7, "id": "bVol"}, {"cc": 74, "id": "cutoff"}])");
    EXPECT_EQ(s["learn"].toString(), "");

    processor->startLearn("res");
    EXPECT_EQ(state()["learn"].toString(), "res");
    processor->startLearn("layerMode"); // not learnable: cancels
    EXPECT_EQ(state()["learn"].toString(), "");

    processor->block.mailbox.splitLearnArmed = true;
    EXPECT_TRUE((bool) state()["splitLearn"]);

    processor->clearLearn();
    s = state();
    EXPECT_EQ(json(s["midiMap"]), "[]");
    EXPECT_EQ(s["learn"].toString(), "");
}
} // namespace

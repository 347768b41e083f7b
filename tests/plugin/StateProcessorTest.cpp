/*
 * Tests saving and restoring the whole processor state. A state is saved as a blob, restored on a
 * fresh or changed processor, and compared through a text fingerprint of the selection, parameters
 * and settings. Further cases feed in handwritten states with old or unknown names, damaged blobs,
 * and the program change a host sends after a restore. The last test restores from one thread
 * while another renders audio and the message thread saves, and compares fingerprints only after
 * both extra threads have ended.
 */
#include "MemoriesTestKit.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
juce::MemoryBlock saveState(TarvexProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

void restore(TarvexProcessor& p, const juce::String& text)
{
    p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

// Everything a restore should bring back, as one comparable text.
juce::String fingerprint(TarvexProcessor& p)
{
    juce::String s;
    // The selection comes first, then the editor size. A field missing from this text could be
    // lost in a restore without a test here noticing.
    s << p.presetIdx << "|" << p.memIdx << "|" << p.curNum << "|" << p.curName << "|" << p.curRef << "|" << p.presetBIdx
      << "|" << (int) p.comboActive << "|" << p.uiW.load() << "|" << p.uiH.load();
    // Values are written with four decimals, so smaller differences do not count.
    for (const auto& knob : tarvex::knobDefs())
        s << "|" << juce::String(p.rawParam(knob.id), 4);
    for (const auto& extra : tarvex::extraDefs())
        s << "|" << juce::String(p.rawParam(extra.id), 4);
    s << "|" << p.rawParam("mono") << "|" << juce::JSON::toString(p.expressionSettings().toVar(), true) << "|"
      << juce::JSON::toString(p.tuningSettings().toVar(), true);
    return s;
}
} // namespace

TEST(StateProcessor, RestoringOnAFreshInstanceGivesTheSameSound)
{
    TempConfigHome home;
    TarvexProcessor saved;
    saved.loadPreset(0);
    // A combo preset sets up sound B and the layer settings.
    int combo = -1;
    // Takes the first preset with combo data; the loop ends as soon as one is found.
    for (size_t i = 0; i < saved.library.presets.size() && combo < 0; ++i)
        if (saved.library.presets[i].data["combo"].isObject())
            combo = (int) i;
    ASSERT_GE(combo, 0);
    saved.loadPreset(combo);
    // These edits follow the preset load, so a restore that merely loaded the preset again would
    // give another fingerprint.
    saved.setHostParam("cutoff", 777.0f);
    saved.setHostParam("vol", 0.4f);
    saved.toggleMono();
    saved.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    saved.changeTuning(
        [](TuningSettings& t)
        {
            t.setTranspose(5);
            t.setA4Hz(443.2);
        });
    // Slot 2 is shown as M3, since slots count from 0. Saving makes that memory the current one,
    // without ending the combo.
    saved.saveSlot(2);
    saved.finishSaves();
    saved.uiW = 1111;
    saved.uiH = 777;
    ASSERT_TRUE(saved.comboActive);

    const juce::MemoryBlock blob = saveState(saved);
    // The blob must be one line of text without zero bytes, as the searches below check.
    const std::string bytes(static_cast<const char*>(blob.getData()), blob.getSize());
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    TarvexProcessor fresh;
    fresh.setStateInformation(blob.getData(), (int) blob.getSize());
    EXPECT_EQ(fingerprint(fresh), fingerprint(saved));
    EXPECT_EQ(fresh.curNum, "M3");
    // The host still sees the preset's index as the program, although the panel shows the memory's
    // number.
    EXPECT_EQ(fresh.getCurrentProgram(), combo);
}

TEST(StateProcessor, NamesChooseThePresetWithFallbacks)
{
    TempConfigHome home;
    TarvexProcessor proc;
    auto* aliases = proc.library.aliases.getDynamicObject();
    ASSERT_TRUE(aliases != nullptr && aliases->getProperties().size() > 0);
    // The first alias stands for any renamed preset; indexOf follows it to the preset's present
    // name.
    const juce::String oldName = aliases->getProperties().getName(0).toString();
    const int current = proc.library.indexOf(oldName);
    ASSERT_GE(current, 0);

    // The name wins over the saved index 3 and the saved ref, both of which are replaced by the
    // library's entry.
    restore(proc, R"({"name": ")" + oldName + R"(", "ref": "old", "presetIdx": 3, "memIdx": -1, "base": {}})");
    EXPECT_EQ(proc.presetIdx, current);
    EXPECT_EQ(proc.curName, proc.library.presets[(size_t) current].name);
    EXPECT_EQ(proc.curRef, proc.library.presets[(size_t) current].ref);
    EXPECT_EQ(proc.curNum, tarvex::pnum(current));

    // An unknown name: the index is clamped, while base and values still give the saved sound.
    restore(proc, R"({"name": "No Such Sound", "presetIdx": 999, "memIdx": -1,
                     "base": {"filter": {"cutoff": 321, "res": 0.5}}, "values": {"res": 0.25}})");
    // The index 999 is limited to the last preset, 159. Numbers run in groups of eight: 159 is
    // group 19, the letter T, and place 8.
    EXPECT_EQ(proc.presetIdx, 159);
    EXPECT_EQ(proc.curNum, "T8");
    EXPECT_EQ(proc.curName, "No Such Sound");
    // The cutoff is missing from the values and comes from the base, while res is in both and the
    // values win: 0.25, not 0.5.
    EXPECT_NEAR(proc.rawParam("cutoff"), 321.0f, 0.01f);
    EXPECT_NEAR(proc.rawParam("res"), 0.25f, 1.0e-6f);

    restore(proc, R"({"name": "First", "presetIdx": 4, "memIdx": 2, "num": "M3", "base": {}})");
    EXPECT_EQ(proc.curNum, "M3");
    // Without a memory the saved number is ignored and worked out from the index: 9 is the second
    // place of the second group, B2.
    restore(proc, R"({"name": "No Such Sound", "presetIdx": 9, "memIdx": -1, "num": "M3", "base": {}})");
    EXPECT_EQ(proc.curNum, "B2");
}

TEST(StateProcessor, MalformedBlobsChangeNothing)
{
    TempConfigHome home;
    TarvexProcessor proc;
    proc.loadPreset(17);
    proc.setHostParam("cutoff", 555.0f);
    const juce::String before = fingerprint(proc);

    const juce::MemoryBlock good = saveState(proc);
    const std::string text(static_cast<const char*>(good.getData()), good.getSize());
    // The cases range from valid JSON of the wrong shape, through a cut-off text and bytes that
    // are not UTF-8, to nesting deep enough to exhaust the stack of a parser that recurses without
    // a limit.
    const std::string cases[] = {"null",
                                 "",
                                 "{}",
                                 R"({"base": 3})",
                                 text.substr(0, text.size() / 3),
                                 "\xff\xfe\xfd" + text.substr(3),
                                 std::string(100000, '[')};
    // Another preset is loaded, so that even a partial restore from the cut or damaged copies of
    // the first state would change the fingerprint.
    proc.loadPreset(18);
    const juce::String other = fingerprint(proc);
    for (const auto& blob : cases)
    {
        proc.setStateInformation(blob.data(), (int) blob.size());
        EXPECT_EQ(fingerprint(proc), other) << blob.substr(0, 60);
    }
    // A null pointer must be ignored even when the size claims there is data.
    proc.setStateInformation(nullptr, 10);
    EXPECT_EQ(fingerprint(proc), other);

    // The intact blob still restores after all the failures, so none of them left the processor
    // unable to load.
    proc.setStateInformation(good.getData(), (int) good.getSize());
    EXPECT_EQ(fingerprint(proc), before);
}

// Hosts re-select the current program right after restoring a project.
TEST(StateProcessor, ProgramEchoAfterARestoreIsIgnored)
{
    TempConfigHome home;
    TarvexProcessor proc;
    proc.prepareToPlay(48000.0, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;

    proc.loadPreset(40);
    proc.setHostParam("cutoff", 432.0f);
    proc.saveSlot(0);
    const juce::MemoryBlock blob = saveState(proc);
    // Moving away first makes the restore do real work: it has to bring back both preset 40 and
    // the memory.
    proc.loadPreset(3);

    proc.setStateInformation(blob.getData(), (int) blob.getSize());
    // If this were taken as a request, preset 40 would load afresh, losing the memory number and
    // the edited cutoff.
    proc.setCurrentProgram(40); // before any block
    EXPECT_EQ(proc.curNum, "M1");
    proc.processBlock(buffer, midi);
    proc.setCurrentProgram(40); // within two seconds
    EXPECT_EQ(proc.curNum, "M1");
    EXPECT_NEAR(proc.rawParam("cutoff"), 432.0f, 0.01f);

    // The echo window closes only when a block has run since the restore and two seconds have
    // passed; the block ran above, so the wait completes it.
    juce::Thread::sleep(2100);
    proc.setCurrentProgram(40); // both conditions over: a real request
    EXPECT_EQ(proc.curNum, tarvex::pnum(40));
    EXPECT_EQ(proc.memIdx, -1);

    // Another program is never an echo; and two seconds alone do not close the window without a block.
    proc.setStateInformation(blob.getData(), (int) blob.getSize());
    proc.setCurrentProgram(41);
    EXPECT_EQ(proc.presetIdx, 41);
    // A new restore opens the window again. No block follows this time, so the wait alone must not
    // close it.
    proc.setStateInformation(blob.getData(), (int) blob.getSize());
    juce::Thread::sleep(2100);
    proc.setCurrentProgram(40);
    EXPECT_EQ(proc.curNum, "M1");
}

// A host may save and restore from its own thread while audio runs: both sides keep working and the
// last restore wins whole.
TEST(StateProcessor, SaveAndRestoreFromAnotherThreadWhileBlocksRun)
{
    TempConfigHome home;
    TarvexProcessor proc;
    proc.prepareToPlay(48000.0, 256);

    proc.loadPreset(30);
    proc.setHostParam("cutoff", 900.0f);
    const juce::MemoryBlock first = saveState(proc);
    const juce::String firstPrint = fingerprint(proc);
    proc.loadPreset(31);
    proc.loadPresetB(50);
    proc.setHostParam("res", 0.7f);
    const juce::MemoryBlock second = saveState(proc);
    const juce::String secondPrint = fingerprint(proc);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0}, nonFinite{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            int note = 48;
            while (! stop.load())
            {
                midi.clear();
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 90), 0);
                // The note ends inside the same 256-sample block, so no keys pile up while the
                // loop walks from 48 to 72 and starts over.
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 200);
                note = note == 72 ? 48 : note + 1;
                proc.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite(buffer.getSample(ch, i)))
                            ++nonFinite;
                ++blocks;
            }
        });

    std::thread host(
        [&]
        {
            for (int round = 0; round < 30; ++round)
            {
                // Alternating between two different states makes every restore after the first a
                // real change.
                const auto& blob = round % 2 == 0 ? first : second;
                proc.setStateInformation(blob.getData(), (int) blob.getSize());
                juce::MemoryBlock copy;
                proc.getStateInformation(copy);
                EXPECT_GT(copy.getSize(), 100u);
            }
            // The state restored last is set explicitly, so the final comparison does not depend
            // on the number of rounds.
            proc.setStateInformation(second.getData(), (int) second.getSize());
        });
    // The message thread keeps doing its own work meanwhile.
    for (int i = 0; i < 30; ++i)
    {
        proc.timerCallback();
        juce::MemoryBlock mine;
        proc.getStateInformation(mine);
        // A save made in the middle of the other thread's restore must still read back as a
        // complete state.
        EXPECT_NE(tarvex::readState(mine.getData(), (int) mine.getSize(), proc.library), std::nullopt);
    }
    host.join();
    // The restores may finish before much audio has run, so the test waits for at least 20 blocks
    // before stopping.
    while (blocks.load() < 20)
        juce::Thread::sleep(1);
    stop = true;
    audio.join();

    EXPECT_EQ(nonFinite.load(), 0);
    // Both threads have been joined, so the fingerprint reads a processor that nothing else is
    // changing.
    EXPECT_EQ(fingerprint(proc), secondPrint);
    // If the two states were alike, the check above could not tell which restore won.
    EXPECT_NE(firstPrint, secondPrint);
}

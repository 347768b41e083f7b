// The editor's side of the page protocol on the real processor: nothing before "ready", then
// "init" and everything; "state" and "keys" only when they changed, "scope" every tick; the page's
// commands reaching the processor; and the size the editor opens at and remembers.

#include "MemoriesTestKit.h"
#include "page/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Text that is not valid JSON becomes a void var, so a slip in a test's JSON raises no error here.
juce::var command(const char* json)
{
    return juce::JSON::parse(json);
}

// Each test starts with a prepared processor and an open editor whose page has not said "ready"
// yet. A test speaks for the page with page(), lets time pass with tick() and block(), and finds
// what the editor sent in `sent`.
class EditorPush : public testing::Test
{
protected:
    EditorPush()
    {
        processor->prepareToPlay(48000.0, 512);
        open();
    }

    // Members are destroyed in reverse order, which would take `sent` away before the editor whose
    // callback writes to it. Closing the editor here keeps the list alive for as long as the
    // callback can run.
    ~EditorPush() override { editor.reset(); }

    // The callback is attached once the editor is built, so the record starts after construction.
    // Reopening does not empty `sent`; a test that counts events clears it itself.
    void open()
    {
        editor = std::make_unique<TarvexEditor>(*processor);
        editor->onEventSent = [this](const juce::Identifier& id, const juce::var& payload) {
            sent.push_back({id.toString(), payload});
        };
    }

    juce::StringArray sentIds() const
    {
        juce::StringArray ids;
        for (const auto& [id, payload] : sent)
            ids.add(id);
        return ids;
    }

    // Searches from the newest event backwards. The result refers into `sent`, so it must be used
    // before the next event or clear(); when nothing matches it is a void var that lives on as a
    // static.
    const juce::var& lastSent(const juce::String& id) const
    {
        static const juce::var none;
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == id)
                return it->second;
        return none;
    }

    // The timer's callback is called directly, so a test decides exactly how many ticks pass.
    void tick() { editor->timerCallback(); }
    void page(const char* json) { editor->handlePageCommand(command(json)); }

    /** One audio block with host MIDI, as a host would run it. */
    void block(const juce::MidiBuffer& midi = {})
    {
        // The same 512 samples as announced to prepareToPlay.
        juce::AudioBuffer<float> buffer(2, 512);
        // processBlock takes a MIDI buffer it may change, while the argument is const and may be
        // the default one.
        auto copy = midi;
        processor->processBlock(buffer, copy);
    }

    // Declared before the processor, so the temporary home is in place when the processor is built
    // and is still there when it is destroyed.
    TempConfigHome home;
    std::unique_ptr<TarvexProcessor> processor = std::make_unique<TarvexProcessor>();
    std::unique_ptr<TarvexEditor> editor;
    std::vector<std::pair<juce::String, juce::var>> sent;
};

TEST_F(EditorPush, NothingIsSentBeforeThePageIsReady)
{
    tick();
    tick();
    page(R"({"t":"splitLearn","on":true})");
    tick();
    EXPECT_TRUE(sent.empty()) << sentIds().joinIntoString(", ");
    EXPECT_TRUE(processor->block.mailbox.splitLearnArmed.load()) << "commands work all the same";
}

TEST_F(EditorPush, ReadyBringsInitThenStateKeysAndScope)
{
    page(R"({"t":"ready"})");
    // No tick has run: all four events come from the "ready" command itself, in this order.
    ASSERT_EQ(sentIds(), juce::StringArray({"init", "state", "keys", "scope"}));
    EXPECT_EQ(sent[0].second["presets"].getArray()->size(), 160);
    // Compared as one-line JSON text, because two var objects count as equal only when they are
    // the same object, not when their contents match.
    EXPECT_EQ(juce::JSON::toString(sent[1].second, true), juce::JSON::toString(processor->getStateForUI(), true));
    // With no key down the page still gets an empty list, so it has a state to start from.
    EXPECT_EQ(juce::JSON::toString(sent[2].second, true), "[]");
    EXPECT_EQ(sent[3].second.getArray()->size(), 350);
}

TEST_F(EditorPush, AnIdleInstrumentSendsOnlyTheScope)
{
    page(R"({"t":"ready"})");
    // Drops the four events of "ready", leaving only what the ticks send.
    sent.clear();
    tick();
    tick();
    EXPECT_EQ(sentIds(), juce::StringArray({"scope", "scope"}));
}

TEST_F(EditorPush, AChangeSendsTheWholeStateOrTheKeysOnce)
{
    page(R"({"t":"ready"})");
    sent.clear();

    processor->setHostParam("cutoff", 5000.0f);
    tick();
    tick();
    // The first tick finds the change and sends the state ahead of its scope; the second finds
    // nothing new and sends the scope alone.
    ASSERT_EQ(sentIds(), juce::StringArray({"state", "scope", "scope"}));
    EXPECT_NEAR((double) sent[0].second["values"]["cutoff"], 5000.0, 0.5);
    EXPECT_EQ(sent[0].second["base"].getDynamicObject()->getProperties().size(), 33) << "the whole snapshot";

    // A note from the host lights its key on the next tick, and only then.
    sent.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100), 0);
    // The note has to pass through an audio block before a tick can see its key down.
    block(midi);
    tick();
    tick();
    // There is no "state" among them: a held note changes the keys but not the snapshot.
    ASSERT_EQ(sentIds(), juce::StringArray({"keys", "scope", "scope"}));
    EXPECT_EQ(juce::JSON::toString(sent[0].second, true), "[64]");
}

TEST_F(EditorPush, ASecondReadyResendsInitAndAFullState)
{
    page(R"({"t":"ready"})");
    // After this tick nothing is left to report, so the state and keys that follow the second
    // "ready" cannot be owed to a change.
    tick();
    sent.clear();
    page(R"({"t":"ready"})");
    EXPECT_EQ(sentIds(), juce::StringArray({"init", "state", "keys", "scope"}));
}

TEST_F(EditorPush, PageCommandsReachTheProcessor)
{
    // The tolerance is a thousandth of the expected value, but never under 0.001: for 1234 a
    // difference of up to 1.234 passes. It allows for the rounding of a float parameter.
    const auto knobNear = [this](const char* id, float expected)
    { return std::abs(processor->rawParam(id) - expected) <= 1.0e-3f * juce::jmax(1.0f, std::abs(expected)); };
    struct Case
    {
        const char* json;
        // Asked right after the command, so whatever it looks at must be settled by then.
        std::function<bool()> done;
    };
    // The rows share one processor and depend on their order. Cutoff 1234 is set, then saved as
    // memory 4; index 10 is refused and leaves memIdx at 4; preset 5 takes the instrument off the
    // memory; loading memory 4 must then bring 1234 back.
    const Case cases[] = {
        {R"({"t":"loadPreset","i":27})", [this] { return processor->presetIdx == 27 && processor->curNum == "D4"; }},
        {R"({"t":"loadB","i":3})",
         [this] { return processor->presetBIdx == 3 && processor->rawParam("layerMode") != 0.0f; }},
        {R"({"t":"param","id":"cutoff","value":1234})", [&] { return knobNear("cutoff", 1234.0f); }},
        {R"({"t":"saveSlot","i":4})", [this] { return processor->memIdx == 4 && processor->slots[4].isObject(); }},
        {R"({"t":"saveSlot","i":10})",
         [this]
         {
             // Without this wait the check for the file would race the thread that writes it.
             processor->finishSaves(); // the save of memory 5, in the background
             return processor->memIdx == 4 && home.memoryFile().existsAsFile();
         }},
        {R"({"t":"loadPreset","i":5})", [this] { return processor->memIdx == -1; }},
        {R"({"t":"loadSlot","i":4})", [&] { return processor->memIdx == 4 && knobNear("cutoff", 1234.0f); }},
        {R"({"t":"hold","on":true})", [this] { return processor->block.sustainShown.load(); }},
        {R"({"t":"mod","v":0.5})", [this] { return processor->block.modShown.load() == 0.5f; }},
        {R"({"t":"learn","id":"res"})", [this] { return processor->block.mailbox.learnTarget.load() == 1; }},
        {R"({"t":"learn"})", [this] { return processor->block.mailbox.learnTarget.load() == -1; }},
        {R"({"t":"splitLearn","on":true})", [this] { return processor->block.mailbox.splitLearnArmed.load(); }},
        {R"({"t":"splitLearn","on":false})", [this] { return ! processor->block.mailbox.splitLearnArmed.load(); }},
    };
    for (const auto& c : cases)
    {
        page(c.json);
        EXPECT_TRUE(c.done()) << c.json;
    }

    // The command carries no value and flips the setting, so the test needs the value from before.
    const bool mono = processor->rawParam("mono") > 0.5f;
    page(R"({"t":"mono"})");
    EXPECT_NE(processor->rawParam("mono") > 0.5f, mono);

    // Mapped by hand instead of learnt from a controller; clearing must bring the entry back to 0.
    processor->block.mailbox.ccMap[74] = 1;
    page(R"({"t":"learnClear"})");
    EXPECT_EQ(processor->block.mailbox.ccMap[74].load(), 0);

    // Panel notes go through the processor's collector into the next block.
    page(R"({"t":"noteOn","n":60,"v":0.8})");
    // The key is marked down only when a block takes the note out of the collector, hence a block
    // after each panel note.
    block();
    EXPECT_TRUE(processor->block.keysDown[60].load());
    page(R"({"t":"noteOff","n":60})");
    block();
    EXPECT_FALSE(processor->block.keysDown[60].load());

    page(R"({"t":"noteOn","n":62,"v":0.8})");
    block();
    page(R"({"t":"panic"})");
    // No block runs after the panic, so the command itself has to clear the key.
    EXPECT_FALSE(processor->block.keysDown[62].load());
}

TEST_F(EditorPush, GesturesReachTheHost)
{
    // The first two overrides are empty because the listener interface demands them; only the
    // gestures are logged.
    struct Gestures : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
        {
            log.add("begin " + juce::String(index));
        }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
        {
            log.add("end " + juce::String(index));
        }
        juce::StringArray log;
    } gestures;
    processor->addListener(&gestures);
    page(R"({"t":"gesture","id":"res","on":true})");
    page(R"({"t":"gesture","id":"res","on":false})");
    page(R"({"t":"gesture","id":"none","on":true})");
    // The listener is a local of this test and the processor outlives it, so it must be taken off
    // before the function ends.
    processor->removeListener(&gestures);
    EXPECT_EQ(gestures.log, juce::StringArray({"begin 1", "end 1"}));
}

TEST_F(EditorPush, OpensAtTheDefaultSizeAndRemembersTheFinalOne)
{
    // The default depends on the machine's screen, so the expected size is worked out from the
    // display under the mouse, or else the primary one. Without any display the function gets no
    // area and falls back on its own.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForPoint(juce::Desktop::getMousePosition());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    const auto expected =
        tarvex::defaultEditorSize(display != nullptr ? std::optional(display->userArea) : std::nullopt);

    EXPECT_EQ(editor->getWidth(), expected.width);
    EXPECT_EQ(editor->getHeight(), expected.height);
    // Merely opening already stores the size in the processor, before anyone resizes.
    EXPECT_EQ(processor->uiW.load(), expected.width);
    EXPECT_EQ(processor->uiH.load(), expected.height);

    // The host resizes; the next editor opens at that size.
    editor->setSize(1000, 664);
    EXPECT_EQ(processor->uiW.load(), 1000);
    EXPECT_EQ(processor->uiH.load(), 664);
    EXPECT_EQ(editor->getBrowser().getBounds(), juce::Rectangle<int>(0, 0, 1000, 664));
    // open() on its own would build the new editor before destroying the old one, leaving two on
    // one processor for a moment.
    editor.reset();
    open();
    EXPECT_EQ(editor->getWidth(), 1000);
    EXPECT_EQ(editor->getHeight(), 664);
}

TEST_F(EditorPush, AStoredSizeIsUsedAsItIs)
{
    editor.reset();
    // Written while no editor is open, as a restored session would leave it. The page's shape at
    // width 800 gives 800 × 824 / 1240 = 531.6, so 531 is slightly off and must still be kept.
    processor->uiW = 800;
    processor->uiH = 531;
    open();
    EXPECT_EQ(editor->getWidth(), 800);
    EXPECT_EQ(editor->getHeight(), 531);
    EXPECT_EQ(processor->uiW.load(), 800);
    EXPECT_EQ(processor->uiH.load(), 531);

    // The host's resizing keeps within the limits and the page's shape.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 700);
    // The height limits follow from the widths, truncated: 700 × 824 / 1240 = 465.2 and 2400 × 824
    // / 1240 = 1594.8.
    EXPECT_EQ(constrainer->getMinimumHeight(), 465);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1594);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1240.0 / 824.0);
    EXPECT_TRUE(editor->isResizable());
}

TEST_F(EditorPush, ASavedStateAskingForAHugeWindowOpensAtTheDefaultSize)
{
    editor.reset();
    juce::MemoryBlock blob;
    processor->getStateInformation(blob);
    // The saved state is JSON text, so a valid one can be taken apart and given an absurd size
    // while the rest stays as the processor wrote it.
    auto state = juce::JSON::parse(blob.toString());
    state.getDynamicObject()->setProperty("uiW", 2000000000);
    state.getDynamicObject()->setProperty("uiH", 1500000000);
    const auto text = juce::JSON::toString(state, true);
    // The length is counted in UTF-8 bytes, which can be more than the number of characters.
    processor->setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    open();
    // Only the limits are checked, as the default itself varies with the display.
    EXPECT_LE(editor->getWidth(), 2400);
    EXPECT_LE(editor->getHeight(), 1594);
    EXPECT_GE(editor->getWidth(), 700);
}

TEST_F(EditorPush, EverySaveIsAnsweredWithAState)
{
    // The page learns from that state whether the memory reached the disk, even when a second save
    // leaves the snapshot as it was.
    page(R"({"t":"ready"})");
    for (int round = 0; round < 2; ++round)
    {
        // Each round must bring its own state; one left from the round before would hide a missing
        // answer.
        sent.clear();
        page(R"({"t":"saveSlot","i":2})");
        tick();
        EXPECT_TRUE(sentIds().contains("state")) << "save " << round + 1 << ": " << sentIds().joinIntoString(", ");
        EXPECT_EQ((int) lastSent("state")["memIdx"], 2);
    }
}

TEST_F(EditorPush, ChosenScaleFilesTuneTheirSoundOrShowWhyNot)
{
    page(R"({"t":"ready"})");
    const auto folder = home.root.getChildFile("scales");
    ASSERT_TRUE(folder.createDirectory());
    // The write is checked with EXPECT, since ASSERT returns without a value and would not compile
    // in a lambda that returns a file.
    const auto file = [&](const char* name, const juce::String& text)
    {
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(text));
        return f;
    };
    const auto scl = file(
        "just.scl", "! just.scl\nJust major\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n");
    // The upper-case extension shows that the kind of file is recognised whatever its case.
    const auto kbm = file("white.KBM", "12\n0\n127\n60\n69\n440.0\n12\n0\nx\n2\nx\n4\n5\nx\n7\nx\n9\nx\n11\n");
    const auto broken = file("broken.scl", "Broken\n2\n9/8\nfifth\n");
    // A complete scale followed by 70000 characters of comment, above the limit of 65536 bytes, so
    // its size is the only reason to refuse it.
    const auto large = file("large.scl", "Large\n1\n2/1\n" + juce::String::repeatedString("!", 70000));

    const auto notice = [&] { return lastSent("notice").toString(); };
    // Ticks first, because a changed state goes out on a tick. If nothing changed, the last state
    // sent still answers.
    const auto shownScales = [&]
    {
        tick();
        return juce::JSON::toString(lastSent("state")["scales"], true);
    };

    editor->takeScaleFiles(1, {kbm, scl}); // chosen together, in any order
    // The notice arrives without a tick. It shows the description from inside the file, while the
    // name kept below is that of the file.
    EXPECT_EQ(notice(), "Scale B: Just major");
    EXPECT_EQ(processor->scaleOf(1).kbm, kbm.loadFileAsString());
    EXPECT_EQ(processor->scaleOf(1).name, "just.scl");
    EXPECT_EQ(shownScales(), R"(["", "Just major"])");

    // A file refused changes nothing; the display gets its one line.
    const struct
    {
        juce::Array<juce::File> files;
        const char* line;
    } refusals[] = {
        {{broken}, "Scale refused: line 4 is not a ratio or cents"},
        {{large}, "Scale refused: larger than 64 KiB"},
        {{folder.getChildFile("gone.scl")}, "Scale refused: the file is missing"},
        {{kbm}, "Scale refused: no .scl file chosen"},
        {{scl, folder.getChildFile("gone.kbm")}, "Mapping refused: the file is missing"},
    };
    for (const auto& refusal : refusals)
    {
        editor->takeScaleFiles(1, refusal.files);
        EXPECT_EQ(notice(), refusal.line);
        EXPECT_EQ(processor->scaleOf(1).kbm, kbm.loadFileAsString());
    }
    EXPECT_EQ(shownScales(), R"(["", "Just major"])");

    // Forgets the earlier notices, so that a void result below means closing the chooser sent
    // none.
    sent.clear();
    editor->takeScaleFiles(0, {}); // the chooser was closed without a choice
    EXPECT_TRUE(processor->scaleOf(0).isEqualTemperament());
    EXPECT_TRUE(lastSent("notice").isVoid());

    page(R"({"t":"clearScale","sound":1})");
    EXPECT_TRUE(processor->scaleOf(1).isEqualTemperament());
    EXPECT_EQ(shownScales(), R"(["", ""])");
}

TEST_F(EditorPush, OpeningReReadsTheMemoriesFromDisk)
{
    editor.reset();
    // Another instance saved a memory since this processor started.
    ASSERT_TRUE(home.dataFolder().createDirectory());
    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([null, {"name": "Warm Pad", "p": {}}])"));
    // The file alone changes nothing in a running processor, so the memory seen after open() must
    // come from opening the editor.
    EXPECT_TRUE(processor->slots[1].isVoid());
    open();
    EXPECT_TRUE(processor->slots[1].isObject());
}
} // namespace

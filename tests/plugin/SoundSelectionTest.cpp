// Sound selection: presets for sound A and sound B, combos, base values, live values, the mono
// switch, the panel's performance messages and the list that keeps installed patches alive.
#include "ProcessorFixture.h"
#include "sound/PatchCompiler.h"

using namespace tarvex::test;

namespace
{
/** A small library of the factory default and five presets, two of them combos, so that every
    branch of combo handling has a preset to exercise it. */
juce::String comboLibrary(const juce::var& def)
{
    const auto preset = [](const char* name, const juce::String& comboJson = {})
    {
        // The name is pasted into JSON text as it is, so it must not contain quotes or
        // backslashes.
        auto p = juce::JSON::parse("{\"name\": \"" + juce::String(name) + "\", \"ref\": \"ref of " + name + "\"}");
        if (comboJson.isNotEmpty())
            p.getDynamicObject()->setProperty("combo", juce::JSON::parse(comboJson));
        return p;
    };

    // The tests address these presets by position, 0 to 5, so a new one belongs at the end.
    juce::Array<juce::var> presets{
        preset("Plain One"),
        preset("Plain Two"),
        preset("Pad"),
        preset("Split Combo", R"({"mode": "split", "b": "Pad", "split": 55})"),
        preset("Layer Combo", R"({"mode": "layer", "b": "Nobody", "bvol": 0.3, "boct": -1})"),
        preset("Bare Combo", R"({"b": "Plain Two"})")};
    auto* bank = new juce::DynamicObject();
    bank->setProperty("name", "Test");
    bank->setProperty("color", "#123456");
    bank->setProperty("presets", presets);

    auto* root = new juce::DynamicObject();
    root->setProperty("def", def);
    // With no aliases, the name "Nobody" cannot resolve to a preset in some roundabout way.
    root->setProperty("aliases", new juce::DynamicObject());
    root->setProperty("banks", juce::Array<juce::var>{juce::var(bank)});
    return juce::JSON::toString(juce::var(root), true);
}

/** What the panel's performance messages turned into, after one block carried them to sound A. */
std::vector<juce::MidiMessage> panelMessages(TarvexProcessor& p)
{
    // One block empties the panel's queue into sound A's MIDI buffer, so a caller sees just what
    // was sent since the block before.
    runBlock(p);
    std::vector<juce::MidiMessage> messages;
    for (const auto& e : eventsOf(p.block.midiA))
        messages.push_back(e.message);
    return messages;
}
} // namespace

TEST(SoundSelection, LoadPresetWrapsTheIndexAndMakesItTheCurrentProgram)
{
    auto p = std::make_unique<TarvexProcessor>();
    // The library holds 160 presets, and the index wraps in both directions: 161 becomes 1, and
    // -161 is one before a full turn, which gives 159.
    const std::pair<int, int> cases[] = {{-1, 159}, {160, 0}, {161, 1}, {-161, 159}, {81, 81}};
    for (const auto& [requested, selected] : cases)
    {
        // A memory is marked as current first, to show that loading a preset gives up that mark.
        p->memIdx = 4;
        p->loadPreset(requested);
        EXPECT_EQ(p->presetIdx, selected) << "requested " << requested;
        EXPECT_EQ(p->memIdx, -1);
        EXPECT_EQ(p->curNum, tarvex::pnum(selected));
        EXPECT_EQ(p->curName, p->library.presets[(size_t) selected].name);
        EXPECT_EQ(p->curRef, p->library.presets[(size_t) selected].ref);
        EXPECT_EQ(p->curBank, p->library.presets[(size_t) selected].bank);
    }
}

TEST(SoundSelection, KnobsFollowThePresetExceptTheVolume)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->setHostParam("vol", 0.3f);
    const int index = p->library.indexOf("Sync Lead X"); // a mono preset with glide
    p->loadPreset(index);

    // The expected values come from the same merge of factory default and preset data, so a key
    // the preset leaves out is expected at its default.
    const auto merged = tarvex::mergePreset(p->library.def, p->library.presets[(size_t) index].data);
    for (const auto& knob : tarvex::knobDefs())
    {
        // A knob without a path has no value in the patch to compare with.
        if (juce::String(knob.path).isEmpty())
            continue;
        const auto range = tarvex::makeRange(knob);
        // Patch values may lie outside a knob's range or between its steps, so the expectation is
        // limited and snapped as the parameter would be.
        const float expected =
            range.snapToLegalValue(juce::jlimit(knob.min, knob.max, tarvex::knobValueFromPatch(knob, merged)));
        // The tolerance grows with the value, 0.1 at 1000 for example, and the small constant
        // keeps it above zero for a knob at 0.
        EXPECT_NEAR(p->rawParam(knob.id), expected, std::abs(expected) * 1e-4f + 1e-5f) << knob.id;
    }
    EXPECT_FLOAT_EQ(p->rawParam("vol"), 0.3f);
    EXPECT_EQ(p->rawParam("mono"), 1.0f);
    EXPECT_FLOAT_EQ(p->rawParam("glide"), 0.05f);
    EXPECT_TRUE(p->baseVar.isObject());
    EXPECT_EQ(p->baseVar["name"].toString(), "Sync Lead X");

    // A preset that is not mono has to switch mono off again, not merely leave it.
    p->loadPreset(0);
    EXPECT_EQ(p->rawParam("mono"), 0.0f);
}

TEST(SoundSelection, FactoryComboSetsUpItsPairAndAPlainPresetAfterItEndsThePair)
{
    auto p = std::make_unique<TarvexProcessor>();
    // The octave is moved away from 0 beforehand, so that finding 0 afterwards proves the combo
    // reset it.
    p->setHostParam("bOct", 2.0f);
    p->loadPreset(p->library.indexOf("Bass | Lead"));

    EXPECT_EQ(p->rawParam("layerMode"), 2.0f);
    EXPECT_EQ(p->rawParam("splitNote"), 60.0f);
    EXPECT_FLOAT_EQ(p->rawParam("bVol"), 0.9f);
    EXPECT_EQ(p->rawParam("bOct"), 0.0f);
    EXPECT_EQ(p->presetBIdx, p->library.indexOf("Round Analog Bass"));
    EXPECT_TRUE(p->comboActive);

    // The plain preset turns layering off because a combo had turned it on; comboActive is what
    // tells this case from a pair made by hand.
    p->loadPreset(0);
    EXPECT_EQ(p->rawParam("layerMode"), 0.0f);
    EXPECT_FALSE(p->comboActive);
    EXPECT_EQ(p->presetBIdx, p->library.indexOf("Round Analog Bass")); // sound B itself stays

    // A pair set up by hand survives changes of sound A.
    p->setHostParam("layerMode", 1.0f);
    p->loadPreset(1);
    EXPECT_EQ(p->rawParam("layerMode"), 1.0f);
}

TEST(SoundSelection, ComboKeysThatAreMissingTakeTheirDefaultsOrLeaveTheSettingAlone)
{
    // The processor here lives only for this statement; the copied var keeps the default patch
    // alive by its reference count.
    const juce::var def = std::make_unique<TarvexProcessor>()->library.def;
    auto p = std::make_unique<TarvexProcessor>(std::make_shared<tarvex::FactorySounds>(comboLibrary(def)));
    ASSERT_EQ(p->library.presets.size(), 6u);

    // Both settings start away from their defaults, so the 0.8 and 0 below can only come from the
    // combo.
    p->setHostParam("bVol", 0.2f);
    p->setHostParam("bOct", 2.0f);
    p->loadPreset(3); // split at 55 with "Pad", no volume, no octave
    EXPECT_EQ(p->rawParam("layerMode"), 2.0f);
    EXPECT_EQ(p->rawParam("splitNote"), 55.0f);
    EXPECT_FLOAT_EQ(p->rawParam("bVol"), 0.8f);
    EXPECT_EQ(p->rawParam("bOct"), 0.0f);
    EXPECT_EQ(p->presetBIdx, 2);
    EXPECT_TRUE(p->comboActive);

    // This combo names no split point either, so the 55 of the combo before it stays.
    p->loadPreset(4); // layering with an unknown sound B: B stays, the rest applies
    EXPECT_EQ(p->rawParam("layerMode"), 1.0f);
    EXPECT_EQ(p->rawParam("splitNote"), 55.0f);
    EXPECT_FLOAT_EQ(p->rawParam("bVol"), 0.3f);
    EXPECT_EQ(p->rawParam("bOct"), -1.0f);
    EXPECT_EQ(p->presetBIdx, 2);

    p->loadPreset(5); // no "mode" at all means layering
    EXPECT_EQ(p->rawParam("layerMode"), 1.0f);
    EXPECT_EQ(p->presetBIdx, 1);

    p->loadPreset(0);
    EXPECT_EQ(p->rawParam("layerMode"), 0.0f);
    // The pair has just been ended, so this mode counts as set by hand and the next plain preset
    // must keep it.
    p->setHostParam("layerMode", 2.0f);
    p->loadPreset(1);
    EXPECT_EQ(p->rawParam("layerMode"), 2.0f);
}

TEST(SoundSelection, ChoosingSoundBSwitchesLayeringOnOnlyWhenItWasOff)
{
    auto p = std::make_unique<TarvexProcessor>();
    // Off becomes layered, while a layer or a split that is already set stays as it is.
    const std::pair<float, float> cases[] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}};
    for (const auto& [before, after] : cases)
    {
        p->setHostParam("layerMode", before);
        // Choosing sound B by hand must end the combo; otherwise the next plain preset would
        // switch the layering off.
        p->comboActive = true;
        p->loadPresetB(42);
        EXPECT_EQ(p->rawParam("layerMode"), after) << "from layer mode " << before;
        EXPECT_EQ(p->presetBIdx, 42);
        EXPECT_FALSE(p->comboActive);
    }
}

TEST(SoundSelection, SoundBIndexIsClampedAndItsSnapshotComesFromItsOwnPreset)
{
    auto p = std::make_unique<TarvexProcessor>();
    // Unlike sound A's index, which wraps, this one stops at the ends: 500 gives 159 where
    // wrapping would give 20.
    p->setPresetBInternal(500);
    EXPECT_EQ(p->presetBIdx, 159);
    p->setPresetBInternal(-3);
    EXPECT_EQ(p->presetBIdx, 0);

    const int arp = p->library.indexOf("Arp 86");
    p->setPresetBInternal(arp);
    const auto& knobs = tarvex::knobDefs();
    // The same index selects a knob's definition and its field in the snapshot, so kKnobFields
    // must keep the order of knobDefs.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        // Three sources in order: the arpeggiator switch is forced off, a knob without a path
        // takes its default, and the others read sound B's own patch, not the panel's parameters.
        const float expected = knobs[i].id == juce::String("arpOn")    ? 0.0f // B never arpeggiates
                               : juce::String(knobs[i].path).isEmpty() ? knobs[i].defaultValue
                                                                       : tarvex::knobValueFromPatch(knobs[i], p->varB);
        EXPECT_FLOAT_EQ(p->knobsB.*tarvex::kKnobFields[i], expected) << knobs[i].id;
    }
    EXPECT_FALSE(p->knobsB.mono);

    // Holding the old patch keeps its address in use, so the comparison of pointers below cannot
    // be fooled by a new patch placed at the same address.
    const auto arpPatch = p->block.engineB.patches.latest();
    p->setPresetBInternal(p->library.indexOf("Sync Lead X"));
    EXPECT_TRUE(p->knobsB.mono);
    // Sound B's patch is a new one, compiled from the new sound.
    const auto bPatch = p->block.engineB.patches.latest();
    ASSERT_NE(bPatch, nullptr);
    EXPECT_NE(bPatch, arpPatch);
    EXPECT_EQ(bPatch->gain, tarvex::makePatch(p->varB)->gain);
    EXPECT_EQ(bPatch->layers.size(), tarvex::makePatch(p->varB)->layers.size());
}

TEST(SoundSelection, LiveValuesRoundTripAndMissingOnesStayAsTheyAre)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->loadPresetB(p->library.indexOf("Glass Pad"));
    p->setHostParam("layerMode", 2.0f);
    p->setHostParam("splitNote", 48.0f);
    p->setHostParam("bVol", 0.4f);
    p->setHostParam("bOct", -1.0f);
    p->setHostParam("atAmt", 0.25f);
    p->setHostParam("pcOn", 0.0f);

    // The text is compared exactly, which fixes the order of the keys too. The long bVol is the
    // float 0.4 widened to a double.
    const auto live = p->liveVar();
    EXPECT_EQ(
        juce::JSON::toString(live, true),
        R"({"b": "Glass Pad", "layerMode": 2.0, "splitNote": 48.0, "bVol": 0.4000000059604645, "bOct": -1.0, "atAmt": 0.25, "pcOn": 0.0})");

    auto q = std::make_unique<TarvexProcessor>();
    // Applying live values must clear this flag, since the pair they describe no longer belongs to
    // a combo preset.
    q->comboActive = true;
    q->applyLive(live);
    EXPECT_EQ(juce::JSON::toString(q->liveVar(), true), juce::JSON::toString(live, true));
    EXPECT_FALSE(q->comboActive);

    // The unknown name leaves sound B alone, the octave is applied, and the split point, which is
    // not given, keeps its 48.
    q->applyLive(juce::JSON::parse(R"({"b": "Nobody", "bOct": 1})"));
    EXPECT_EQ(q->presetBIdx, q->library.indexOf("Glass Pad"));
    EXPECT_EQ(q->rawParam("bOct"), 1.0f);
    EXPECT_EQ(q->rawParam("splitNote"), 48.0f);

    // A value that is not an object is ignored as a whole.
    q->applyLive(juce::var("not an object"));
    EXPECT_EQ(q->rawParam("bOct"), 1.0f);
}

TEST(SoundSelection, ToggleMonoGivesGlideOnlyWhenThereWasNoneAndReleasesAllNotes)
{
    struct Case
    {
        bool monoBefore;
        float glideBefore;
        bool monoAfter;
        float glideAfter;
    };
    // Turning mono on without glide sets 0.06; a glide of 0.3 is kept, and turning mono off leaves
    // the glide untouched.
    const Case cases[] = {{false, 0.0f, true, 0.06f}, {false, 0.3f, true, 0.3f}, {true, 0.0f, false, 0.0f}};

    for (const auto& c : cases)
    {
        auto p = makePreparedProcessor();
        p->setHostParam("mono", c.monoBefore ? 1.0f : 0.0f);
        p->setHostParam("glide", c.glideBefore);
        // A key is marked as held so that the toggle has something to clear. It is checked before
        // the next block runs, so the clearing must happen in toggleMono itself.
        p->block.keysDown[60] = true;

        p->toggleMono();
        EXPECT_EQ(p->rawParam("mono") > 0.5f, c.monoAfter);
        EXPECT_FLOAT_EQ(p->rawParam("glide"), c.glideAfter);
        EXPECT_FALSE(p->block.keysDown[60].load());
        const auto sent = panelMessages(*p);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].isAllNotesOff());
    }
}

TEST(SoundSelection, PanelPerformanceMessagesCarryTheirMidiValues)
{
    auto p = makePreparedProcessor();
    struct Case
    {
        std::function<void()> act;
        std::function<bool(const juce::MidiMessage&)> expected;
        const char* name;
    };
    // Bend covers the 14-bit wheel range with its centre at 8192, so -1 gives 0 and 1 gives 16383.
    // Controllers end at 127: half a turn of the mod wheel is 63.5 and must arrive as 64.
    const Case cases[] = {
        {[&] { p->uiBend(1.0f); }, [](const auto& m) { return m.isPitchWheel() && m.getPitchWheelValue() == 16383; },
         "bend 1"},
        {[&] { p->uiBend(-1.0f); }, [](const auto& m) { return m.isPitchWheel() && m.getPitchWheelValue() == 0; },
         "bend -1"},
        {[&] { p->uiBend(0.0f); }, [](const auto& m) { return m.isPitchWheel() && m.getPitchWheelValue() == 8192; },
         "bend 0"},
        {[&] { p->uiMod(0.5f); }, [](const auto& m) { return m.isControllerOfType(1) && m.getControllerValue() == 64; },
         "mod 0.5"},
        {[&] { p->uiMod(1.0f); },
         [](const auto& m) { return m.isControllerOfType(1) && m.getControllerValue() == 127; }, "mod 1"},
        {[&] { p->uiSustain(true); },
         [](const auto& m) { return m.isControllerOfType(64) && m.getControllerValue() == 127; }, "hold on"},
        {[&] { p->uiSustain(false); },
         [](const auto& m) { return m.isControllerOfType(64) && m.getControllerValue() == 0; }, "hold off"},
        {[&] { p->uiPanic(); }, [](const auto& m) { return m.isAllNotesOff() && m.getControllerValue() == 0; },
         "panic"},
    };

    for (const auto& c : cases)
    {
        c.act();
        // Each action gets a block of its own, so exactly one message is expected and none is left
        // over for the next case.
        const auto sent = panelMessages(*p);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_TRUE(c.expected(sent[0])) << c.name << ": " << sent[0].getDescription();
        EXPECT_EQ(sent[0].getChannel(), 1) << c.name;
    }

    // The values shown on the panel change at once; no block has to run first.
    p->uiMod(0.25f);
    EXPECT_FLOAT_EQ(p->block.modShown.load(), 0.25f);
    p->uiSustain(true);
    EXPECT_TRUE(p->block.sustainShown.load());
}

TEST(SoundSelection, InstalledPatchesLiveUntilNothingHoldsThemAndGoOnTheMessageThread)
{
    // Construction installed one patch for each sound (the factory's, which it keeps for every
    // instance); a compiled one of this instance's own follows.
    auto p = std::make_unique<TarvexProcessor>();
    ASSERT_EQ(p->block.engineA.patches.size(), 1u);
    ASSERT_EQ(p->block.engineB.patches.size(), 1u);
    p->installPatch(p->baseVar);
    // A weak pointer watches the patch without keeping it alive, so expiry shows that the list and
    // the engine have both let go.
    std::weak_ptr<const tarvex::Patch> first = p->block.engineA.patches.latest();

    // Superseded before any block took it: the next install frees it.
    p->installPatch(p->baseVar);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(p->block.engineA.patches.size(), 1u);

    // A patch an engine still plays outlives any number of installs; once the block has let go of
    // it, the message thread frees it.
    auto q = makePreparedProcessor();
    q->installPatch(q->baseVar);
    // This block makes the engine take up the patch, which is then still the latest one installed.
    runBlock(*q);
    std::weak_ptr<const tarvex::Patch> playing = q->block.engineA.patches.latest();
    // The 69 patches in between are never played, so each is freed by a later install and the list
    // does not grow with the count.
    for (int i = 0; i < 70; ++i)
        q->installPatch(q->baseVar);
    EXPECT_FALSE(playing.expired());
    EXPECT_EQ(q->block.engineA.patches.size(), 2u); // the one playing and the newest, waiting
    // The engine moves on to the newest patch here, yet the old one must survive the block:
    // freeing memory is left to the message thread.
    runBlock(*q);
    EXPECT_FALSE(playing.expired());
    // This call does the freeing, after which only the patch now playing remains.
    q->releaseUnusedPatches();
    EXPECT_TRUE(playing.expired());
    EXPECT_EQ(q->block.engineA.patches.size(), 1u);
}

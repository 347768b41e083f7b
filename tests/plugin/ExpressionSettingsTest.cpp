// The expression settings: packed for the audio thread, saved in the plug-in state and in the
// memories, shown to the page, and left alone by states and memories saved before they existed.
#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"

namespace
{
// Default settings with one flag raised, so a comparison with the defaults or with this value
// shows whether that flag alone was kept, set or lost.
ExpressionSettings polyAtOn()
{
    ExpressionSettings s;
    s.pressurePerKey = true;
    return s;
}

// The state is plain UTF-8 text, so a test can edit it as a string and hand it back. The byte
// count leaves out the terminating zero.
void restore(TarvexProcessor& p, const juce::String& text)
{
    p.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

juce::String stateOf(TarvexProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob.toString();
}
} // namespace

// No zone number here equals its default, so a field that is dropped or reset shows up in a
// comparison. The 5 and 9 member channels plus the two managers use up all 16 channels: widening
// either zone must shrink the other.
ExpressionSettings twoZones()
{
    ExpressionSettings s;
    s.mpe = true;
    s.lower = {5, 24, 12};
    s.upper = {9, 96, 0};
    return s;
}

TEST(ExpressionSettings, ThePackedWordAndTheSavedObjectGiveTheSettingsBack)
{
    for (const auto& s : {ExpressionSettings{}, polyAtOn(), twoZones()})
    {
        EXPECT_EQ(ExpressionSettings::unpack(s.pack()), s);
        EXPECT_EQ(ExpressionSettings::fromVar(s.toVar(), {}), s);
        // The second argument supplies what the object lacks. A saved object lacks nothing, so
        // even a starting point with quite different zones must not show through.
        EXPECT_EQ(ExpressionSettings::fromVar(s.toVar(), twoZones()), s);
    }
    // Off by default; the zones a controller that sends none most often plays: all 15 below.
    const ExpressionSettings fresh;
    EXPECT_FALSE(fresh.pressurePerKey);
    EXPECT_FALSE(fresh.mpe);
    EXPECT_EQ(fresh.lower, (ExpressionSettings::Zone{15, 48, 2}));
    EXPECT_EQ(fresh.upper, (ExpressionSettings::Zone{0, 48, 2}));
}

TEST(ExpressionSettings, WhatAnObjectLacksOrGetsWrongStaysAsItWas)
{
    // Values of the wrong JSON type are not converted: 1 is no boolean, "4" is no number, and a
    // zone that is a number or an array is passed over whole.
    const char* unchanged[] = {R"({})",
                               R"({"polyAt": 1, "mpe": "true"})",
                               R"({"polyAt": null, "lower": 3, "upper": [1]})",
                               R"({"lower": {"channels": "4", "bend": null, "managerBend": true}})",
                               R"({"upper": {"channels": {}, "bend": [], "managerBend": "x"}})",
                               R"([true])",
                               R"(null)",
                               R"(7)"};
    for (const auto* json : unchanged)
    {
        // Two starting points catch opposite mistakes: "polyAt": null read as false would show
        // only against the first, "polyAt": 1 read as true only against the second.
        EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(json), polyAtOn()), polyAtOn()) << json;
        EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(json), twoZones()), twoZones()) << json;
    }
    // A real boolean is taken, so false can switch off what was on.
    EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(R"({"polyAt": false})"), polyAtOn()), ExpressionSettings{});

    // Numbers are held within their ranges, and zones that would overlap give way: the upper zone,
    // set last, keeps its channels.
    const auto read =
        ExpressionSettings::fromVar(juce::JSON::parse(R"({"lower": {"channels": 99, "bend": 1e300, "managerBend": -5},
                              "upper": {"channels": 9.6, "bend": 24, "managerBend": 2}})"),
                                    {});
    // 9.6 rounds to 10 upper members, which leaves 14 - 10 = 4 for the lower zone whatever it
    // asked for. The bend of 1e300 stops at 96 and the manager's -5 at 0.
    EXPECT_EQ(read.lower, (ExpressionSettings::Zone{4, 96, 0}));
    EXPECT_EQ(read.upper, (ExpressionSettings::Zone{10, 24, 2}));
}

// A configuration names its zone by the manager channel, 1 or 16, and puts that zone's bends back
// to 48 and 2. The other zone loses only the channels that no longer fit and keeps its bends: 12
// upper members leave the lower zone 14 - 12 = 2, still at 24 and 12.
TEST(ExpressionSettings, ZonesFollowTheConfigurationMessagesRules)
{
    struct Case
    {
        const char* name;
        int manager, members;
        bool changes;
        ExpressionSettings::Zone lower, upper;
    };
    // From lower 5 (24/12) and upper 9 (96/0).
    const Case cases[] = {
        {"a lower zone of 3 starts over at 48 and 2", 1, 3, true, {3, 48, 2}, {9, 96, 0}},
        {"the upper zone ends", 16, 0, true, {5, 24, 12}, {0, 48, 2}},
        {"a lower zone of 15 takes every channel", 1, 15, true, {15, 48, 2}, {0, 96, 0}},
        {"an upper zone of 12 leaves the lower zone 2", 16, 12, true, {2, 24, 12}, {12, 48, 2}},
        {"a message on a member channel is no configuration", 5, 3, false, {5, 24, 12}, {9, 96, 0}},
        {"16 member channels are none", 1, 16, false, {5, 24, 12}, {9, 96, 0}},
    };
    for (const auto& c : cases)
    {
        auto s = twoZones();
        // The result tells the caller whether the message counted as a configuration; when it is
        // false the zones must be untouched.
        EXPECT_EQ(s.configureZone(c.manager, c.members), c.changes) << c.name;
        EXPECT_EQ(s.lower, c.lower) << c.name;
        EXPECT_EQ(s.upper, c.upper) << c.name;
    }
}

// On a manager channel the range sets the zone's manager bend. On a member channel it sets the
// note bend shared by the whole zone, so channel 6 alone moves the lower zone from 24 to 36. 200
// semitones are held at 96.
TEST(ExpressionSettings, BendRangesGoToTheZoneOfTheirChannel)
{
    struct Case
    {
        int channel, semitones;
        ExpressionSettings::Zone lower, upper;
    };
    // Lower zone: manager 1, members 2..6; upper: manager 16, members 7..15.
    const Case cases[] = {
        {1, 7, {5, 24, 7}, {9, 96, 0}},   {6, 36, {5, 36, 12}, {9, 96, 0}},  {7, 12, {5, 24, 12}, {9, 12, 0}},
        {16, 3, {5, 24, 12}, {9, 96, 3}}, {2, 200, {5, 96, 12}, {9, 96, 0}},
    };
    for (const auto& c : cases)
    {
        auto s = twoZones();
        s.setBendRange(c.channel, c.semitones);
        EXPECT_EQ(s.lower, c.lower) << "channel " << c.channel;
        EXPECT_EQ(s.upper, c.upper) << "channel " << c.channel;
    }
    // Without an upper zone its channels are no one's: nothing changes.
    ExpressionSettings lowerOnly;
    // Three lower members end at channel 4, so channels 9 and 16 belong to no zone.
    lowerOnly.setZones(3, 0);
    EXPECT_FALSE(lowerOnly.setBendRange(16, 12));
    EXPECT_FALSE(lowerOnly.setBendRange(9, 12));
}

TEST(ExpressionSettings, EachEngineHearsItsZone)
{
    const auto s = twoZones();
    // With both zones in use, false picks the lower zone and true the upper. In the mask, channel
    // n is bit n - 1.
    const auto a = s.forEngine(false), b = s.forEngine(true);
    EXPECT_EQ(a.memberChannels, 0b0000000000111110); // channels 2..6
    EXPECT_EQ(a.managerChannel, 1);
    EXPECT_EQ(a.noteBendSemitones, 24.0f);
    EXPECT_EQ(a.zoneBendSemitones, 12.0f);
    EXPECT_EQ(b.memberChannels, 0b0111111111000000); // channels 7..15
    EXPECT_EQ(b.managerChannel, 16);
    EXPECT_EQ(b.noteBendSemitones, 96.0f);
    // twoZones() leaves the per-key flag off, yet both engines get it: MPE brings pressure per key
    // with it.
    EXPECT_TRUE(a.pressurePerKey && b.pressurePerKey);

    // One zone: both sounds play it. Without MPE: no member channels and a bend of 2 semitones.
    ExpressionSettings upperOnly = twoZones();
    upperOnly.setZones(0, 9);
    EXPECT_EQ(upperOnly.forEngine(false), upperOnly.forEngine(true));
    EXPECT_EQ(upperOnly.forEngine(false).managerChannel, 16);
    ExpressionSettings off = twoZones();
    // The zones stay stored while MPE is off, but no channel is treated as theirs.
    off.mpe = false;
    EXPECT_EQ(off.forEngine(false), tarvex::Expression{});
    EXPECT_EQ(off.zoneOf(1), 0);
    EXPECT_FALSE(off.isMemberChannel(3));
}

TEST(ExpressionSettings, TheStateCarriesThemAndAnOlderStateLeavesThem)
{
    TempConfigHome home;
    TarvexProcessor saved;
    saved.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    const juce::String text = stateOf(saved);
    // This also pins the key order and spacing that the text replacements below depend on.
    EXPECT_TRUE(text.contains(R"("expression": {"polyAt": true, "mpe": false)")) << text;

    TarvexProcessor fresh;
    restore(fresh, text);
    EXPECT_EQ(fresh.expressionSettings(), polyAtOn());

    // A state from before the settings: the sound comes back, the settings stay as the player set them.
    const juce::String expression = juce::JSON::toString(polyAtOn().toVar(), true);
    const juce::String older = text.replace(", \"expression\": " + expression, "");
    // Had the replacement matched nothing, the restore would still carry the settings and the
    // check after it would prove nothing.
    ASSERT_FALSE(older.contains("expression"));
    restore(fresh, older);
    EXPECT_EQ(fresh.expressionSettings(), polyAtOn());
    // The other direction: a state that does hold the setting switches it off in a processor where
    // it was on.
    restore(saved, stateOf(fresh).replace(R"("polyAt": true)", R"("polyAt": false)"));
    EXPECT_EQ(saved.expressionSettings(), ExpressionSettings{});
}

TEST(ExpressionSettings, MemoriesCarryThemAndAnOlderMemoryLeavesThem)
{
    TempConfigHome home;
    TarvexProcessor p;
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    p.saveSlot(0);
    // The file is read directly next, so the save has to be finished first.
    p.finishSaves();
    const juce::var file = juce::JSON::parse(home.memoryFile().loadFileAsString());
    EXPECT_EQ((bool) file[0]["expression"]["polyAt"], true);

    // Switched off so that only the load can bring it back.
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = false; });
    p.loadSlot(0);
    EXPECT_EQ(p.expressionSettings(), polyAtOn());

    // M2 as saved before the settings existed.
    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([null, {"name": "Warm Pad", "p": {}}])"));
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = false; });
    p.loadSlot(1);
    // Shows that the memory really loaded; otherwise unchanged settings would mean nothing.
    EXPECT_EQ(p.memIdx, 1);
    EXPECT_EQ(p.expressionSettings(), ExpressionSettings{});
}

TEST(ExpressionSettings, ThePageSeesThemAndTheHostSeesNoNewParameter)
{
    TempConfigHome home;
    TarvexProcessor p;
    const auto shown = [&p] { return juce::JSON::toString(p.getStateForUI()["expression"], true); };
    EXPECT_EQ(shown(), R"({"polyAt": false, "mpe": false, "lower": {"channels": 15, "bend": 48, "managerBend": 2}, )"
                       R"("upper": {"channels": 0, "bend": 48, "managerBend": 2}})");
    p.changeExpression([](ExpressionSettings& x) { x = twoZones(); });
    EXPECT_EQ(shown(), juce::JSON::toString(twoZones().toVar(), true));
    // The settings travel in the state, not as parameters, so the count the host sees must not
    // grow with them.
    EXPECT_EQ(p.getParameters().size(), 40);
}

TEST(ExpressionSettings, PolyphonicAftertouchReachesOnlyItsKeyOnceTheSettingIsOn)
{
    // Through the whole processor: sound A holds a chord and E4's key is pressed.
    struct Case
    {
        bool perKey;
        std::array<float, 3> pressure; // the voices of C4, E4 and G4, with the aftertouch amount at 1
        float channelPressure;
    };
    // Key pressure 100 becomes 100/127, about 0.79. It goes to E4's voice alone when the setting
    // is on, and to the engine's common pressure when it is off, never to both.
    const Case cases[] = {{true, {0.0f, 100.0f / 127.0f, 0.0f}, 0.0f}, {false, {0.0f, 0.0f, 0.0f}, 100.0f / 127.0f}};
    for (const auto& c : cases)
    {
        auto p = tarvex::test::makePreparedProcessor();
        // The default amount is 0.6; at 1 the expected targets are plain 100/127.
        p->setHostParam("atAmt", 1.0f);
        p->changeExpression([&](ExpressionSettings& x) { x.pressurePerKey = c.perKey; });
        juce::MidiBuffer midi;
        for (int note : {60, 64, 67})
            midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        // Ten samples after the note-ons, so E4's voice already exists when its pressure arrives.
        midi.addEvent(juce::MidiMessage::aftertouchChange(1, 64, 100), 10);
        tarvex::test::runBlock(*p, midi);

        const auto& engine = p->block.engineA;
        EXPECT_FLOAT_EQ(engine.pressureTarget, c.channelPressure) << c.perKey;
        for (size_t i = 0; i < 3; ++i)
        {
            const int note = 60 + (int) (i == 0 ? 0 : i == 1 ? 4 : 7);
            // Matching on the note number alone could pick a voice that is not sounding.
            const auto voice = std::find_if(engine.voices.begin(), engine.voices.end(),
                                            [&](const auto& v) { return v.sounding() && v.note == note; });
            // Must stop the test here, as the next check dereferences the iterator.
            ASSERT_NE(voice, engine.voices.end());
            EXPECT_FLOAT_EQ(voice->expression.pressureTarget, c.pressure[i]) << c.perKey << " note " << note;
        }
    }
}

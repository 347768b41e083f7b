// The expression settings: packed for the audio thread, saved in the plug-in state and in the
// memories, shown to the page, and left alone by states and memories saved before they existed.
#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"

namespace
{
ExpressionSettings polyAtOn()
{
    ExpressionSettings s;
    s.pressurePerKey = true;
    return s;
}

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

TEST(ExpressionSettings, ThePackedWordAndTheSavedObjectGiveTheSettingsBack)
{
    for (const auto& s : {ExpressionSettings{}, polyAtOn()})
    {
        EXPECT_EQ(ExpressionSettings::unpack(s.pack()), s);
        EXPECT_EQ(ExpressionSettings::fromVar(s.toVar(), {}), s);
        EXPECT_EQ(ExpressionSettings::fromVar(s.toVar(), polyAtOn()), s);
    }
    EXPECT_EQ(ExpressionSettings{}.pressurePerKey, false); // off by default
}

TEST(ExpressionSettings, WhatAnObjectLacksOrGetsWrongStaysAsItWas)
{
    const char* unchanged[] = {
        R"({})", R"({"polyAt": 1})", R"({"polyAt": "true"})", R"({"polyAt": null})", R"([true])", R"(null)", R"(7)"};
    for (const auto* json : unchanged)
    {
        EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(json), polyAtOn()), polyAtOn()) << json;
        EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(json), {}), ExpressionSettings{}) << json;
    }
    EXPECT_EQ(ExpressionSettings::fromVar(juce::JSON::parse(R"({"polyAt": false})"), polyAtOn()), ExpressionSettings{});
}

TEST(ExpressionSettings, TheStateCarriesThemAndAnOlderStateLeavesThem)
{
    TempConfigHome home;
    TarvexProcessor saved;
    saved.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    const juce::String text = stateOf(saved);
    EXPECT_TRUE(text.contains(R"("expression": {"polyAt": true})")) << text;

    TarvexProcessor fresh;
    restore(fresh, text);
    EXPECT_EQ(fresh.expressionSettings(), polyAtOn());

    // A state from before the settings: the sound comes back, the settings stay as the player set them.
    const juce::String older = text.replace(R"(, "expression": {"polyAt": true})", "");
    ASSERT_FALSE(older.contains("expression"));
    restore(fresh, older);
    EXPECT_EQ(fresh.expressionSettings(), polyAtOn());
    restore(saved, stateOf(fresh).replace(R"("polyAt": true)", R"("polyAt": false)"));
    EXPECT_EQ(saved.expressionSettings(), ExpressionSettings{});
}

TEST(ExpressionSettings, MemoriesCarryThemAndAnOlderMemoryLeavesThem)
{
    TempConfigHome home;
    TarvexProcessor p;
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    p.saveSlot(0);
    p.finishSaves();
    const juce::var file = juce::JSON::parse(home.memoryFile().loadFileAsString());
    EXPECT_EQ((bool) file[0]["expression"]["polyAt"], true);

    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = false; });
    p.loadSlot(0);
    EXPECT_EQ(p.expressionSettings(), polyAtOn());

    // M2 as saved before the settings existed.
    ASSERT_TRUE(home.memoryFile().replaceWithText(R"([null, {"name": "Warm Pad", "p": {}}])"));
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = false; });
    p.loadSlot(1);
    EXPECT_EQ(p.memIdx, 1);
    EXPECT_EQ(p.expressionSettings(), ExpressionSettings{});
}

TEST(ExpressionSettings, ThePageSeesThemAndTheHostSeesNoNewParameter)
{
    TempConfigHome home;
    TarvexProcessor p;
    EXPECT_EQ(juce::JSON::toString(p.getStateForUI()["expression"], true), R"({"polyAt": false})");
    p.changeExpression([](ExpressionSettings& x) { x.pressurePerKey = true; });
    EXPECT_EQ(juce::JSON::toString(p.getStateForUI()["expression"], true), R"({"polyAt": true})");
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
    const Case cases[] = {{true, {0.0f, 100.0f / 127.0f, 0.0f}, 0.0f}, {false, {0.0f, 0.0f, 0.0f}, 100.0f / 127.0f}};
    for (const auto& c : cases)
    {
        auto p = tarvex::test::makePreparedProcessor();
        p->setHostParam("atAmt", 1.0f);
        p->changeExpression([&](ExpressionSettings& x) { x.pressurePerKey = c.perKey; });
        juce::MidiBuffer midi;
        for (int note : {60, 64, 67})
            midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        midi.addEvent(juce::MidiMessage::aftertouchChange(1, 64, 100), 10);
        tarvex::test::runBlock(*p, midi);

        const auto& engine = p->block.engineA;
        EXPECT_FLOAT_EQ(engine.pressureTarget, c.channelPressure) << c.perKey;
        for (size_t i = 0; i < 3; ++i)
        {
            const int note = 60 + (int) (i == 0 ? 0 : i == 1 ? 4 : 7);
            const auto voice = std::find_if(engine.voices.begin(), engine.voices.end(),
                                            [&](const auto& v) { return v.sounding() && v.note == note; });
            ASSERT_NE(voice, engine.voices.end());
            EXPECT_FLOAT_EQ(voice->expression.pressureTarget, c.pressure[i]) << c.perKey << " note " << note;
        }
    }
}

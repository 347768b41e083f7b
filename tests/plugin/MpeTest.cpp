// MPE through the whole processor: zones from configuration messages and their bend ranges, a
// note's own bend, pressure and timbre, the manager's bend added to it, and how notes fare when
// zones change or MPE is switched while they sound. Then which sound each zone plays, and what
// the controllers of member channels do to MIDI learn.
#include "ProcessorFixture.h"

#include <functional>

using namespace tarvex::test;

namespace
{
using Messages = std::vector<juce::MidiMessage>;

juce::MidiMessage on(int channel, int note)
{
    return juce::MidiMessage::noteOn(channel, note, (juce::uint8) 100);
}
juce::MidiMessage off(int channel, int note)
{
    return juce::MidiMessage::noteOff(channel, note);
}
/** A bend of x (−1..1) of the channel's range: 0.5 is exactly half of it. */
juce::MidiMessage bend(int channel, double x)
{
    return juce::MidiMessage::pitchWheel(channel, juce::jlimit(0, 16383, (int) std::lround(8192.0 + x * 8192.0)));
}
juce::MidiMessage pressure(int channel, int value)
{
    return juce::MidiMessage::channelPressureChange(channel, value);
}
juce::MidiMessage cc(int channel, int controller, int value)
{
    return juce::MidiMessage::controllerEvent(channel, controller, value);
}
/** An RPN as controllers send it: the parameter number, then the value's coarse byte. */
Messages rpn(int channel, int number, int value)
{
    return {cc(channel, 101, 0), cc(channel, 100, number), cc(channel, 6, value)};
}
/** An MPE Configuration Message: RPN 6 on the zone's manager channel (1 lower, 16 upper). */
Messages configure(int manager, int members)
{
    return rpn(manager, 6, members);
}
Messages bendRange(int channel, int semitones)
{
    return rpn(channel, 0, semitones);
}
Messages join(std::initializer_list<Messages> parts)
{
    Messages all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/** Between blocks, as the page or a restored state would. */
using Change = std::function<void(ExpressionSettings&)>;

struct Step
{
    Messages midi;
    Change change = nullptr; // made before the block's MIDI
};

/** What one note does once the steps have run, in its sound's engine. */
struct Probe
{
    char sound; // 'A' or 'B'
    int channel, note;
    double pitchCents; // its own bend plus its engine's, as targets
    double pressure = 0.0, timbre = 0.0;
    bool sounding = true;
};

class Mpe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = makePreparedProcessor();
        p->setHostParam("atAmt", 1.0f); // pressure and timbre as received
        p->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
    }

    void run(const Messages& messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        runBlock(*p, midi, 256);
    }

    const tarvex::Engine& engine(char sound) const { return sound == 'B' ? p->block.engineB : p->block.engineA; }

    /** The newest voice with this note on this channel, or none. */
    const tarvex::Voice* voice(char sound, int channel, int note) const
    {
        const tarvex::Voice* found = nullptr;
        for (const auto& v : engine(sound).voices)
            if (v.active && v.note == note && v.channel == channel && (found == nullptr || v.stamp > found->stamp))
                found = &v;
        return found;
    }

    static double pitchOf(const tarvex::Engine& e, const tarvex::Voice& v)
    {
        return v.expression.bendTarget + e.bendTarget * e.expression.zoneBendSemitones * 100.0;
    }

    std::unique_ptr<TarvexProcessor> p;
};
} // namespace

TEST_F(Mpe, EachNoteTakesItsOwnChannelsExpressionAndTheZonesOnTop)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<Probe> probes;
    };
    const auto mpeOff = [](ExpressionSettings& x) { x.mpe = false; };
    const auto mpeOn = [](ExpressionSettings& x) { x.mpe = true; };
    const Case cases[] = {
        {"a member's bend spans 48 semitones, the manager's 2, added to each note's own",
         {{{on(2, 60), on(3, 64), bend(2, 0.5), bend(1, 0.5)}}},
         {{'A', 2, 60, 2400.0 + 100.0}, {'A', 3, 64, 100.0}}},
        {"a note's bend and pressure reach only that note",
         {{{on(2, 60), on(3, 64), on(4, 67), bend(3, 0.25), pressure(4, 100)}}},
         {{'A', 2, 60, 0.0}, {'A', 3, 64, 1200.0}, {'A', 4, 67, 0.0, 100.0 / 127.0}}},
        {"controller 74 is the note's timbre on a member channel, nothing on the manager",
         {{{on(2, 60), on(3, 64), cc(2, 74, 127), cc(1, 74, 127)}}},
         {{'A', 2, 60, 0.0, 0.0, 1.0}, {'A', 3, 64, 0.0, 0.0, 0.0}}},
        {"values that arrive before the note-on are where it starts",
         {{{bend(5, -0.5), pressure(5, 64), cc(5, 74, 32), on(5, 60)}}},
         {{'A', 5, 60, -2400.0, 64.0 / 127.0, 32.0 / 127.0}}},
        {"a note released while bent keeps its bend; the channel's next bend is the next note's",
         {{{on(2, 60), bend(2, 0.5)}}, {{off(2, 60), bend(2, 0.0), on(2, 62)}}},
         {{'A', 2, 60, 2400.0, 0.0, 0.0, false}, {'A', 2, 62, 0.0}}},
        {"two notes on one member channel both follow it",
         {{{on(2, 60), on(2, 64), bend(2, 0.25), pressure(2, 50)}}},
         {{'A', 2, 60, 1200.0, 50.0 / 127.0}, {'A', 2, 64, 1200.0, 50.0 / 127.0}}},
        {"one pitch on two member channels is two notes, each pressed and released on its own",
         {{{on(2, 60), on(3, 60), juce::MidiMessage::aftertouchChange(3, 60, 90)}}, {{off(2, 60)}}},
         {{'A', 2, 60, 0.0, 0.0, 0.0, false}, {'A', 3, 60, 0.0, 90.0 / 127.0}}},
        {"bend ranges per zone from RPN 0",
         {{join({configure(1, 7), configure(16, 7), bendRange(2, 24), bendRange(1, 12), bendRange(15, 36),
                 bendRange(16, 1)})},
          {{on(2, 60), on(15, 72), bend(2, 0.5), bend(1, 0.5), bend(15, 0.5), bend(16, 0.5)}}},
         {{'A', 2, 60, 1200.0 + 600.0}, {'B', 15, 72, 1800.0 + 50.0}}},
        {"a configuration message sets the zone up afresh at 48 and 2 semitones",
         {{join({bendRange(2, 12), bendRange(1, 7), configure(1, 4)})}, {{on(3, 60), bend(3, 0.5), bend(1, 0.5)}}},
         {{'A', 3, 60, 2400.0 + 100.0}}},
        {"a channel outside every zone plays as without MPE: its bend and pressure move every note",
         {{join({configure(1, 3)})}, {{on(2, 60), on(9, 67), bend(9, 0.5), pressure(9, 127), cc(9, 74, 127)}}},
         {{'A', 2, 60, 100.0}, {'A', 9, 67, 100.0}}},
        {"a zone ended by its configuration message leaves every channel as without MPE",
         {{join({configure(1, 0)})}, {{on(2, 60), on(3, 64), bend(2, 0.5)}}},
         {{'A', 2, 60, 100.0}, {'A', 3, 64, 100.0}}},
        {"zones reconfigured while notes sound: a note whose channel left the zone lets go of its bend",
         {{{on(5, 60), on(2, 64), bend(5, 0.5), bend(2, 0.5)}}, {configure(1, 3)}, {{off(5, 60)}}},
         {{'A', 5, 60, 0.0, 0.0, 0.0, false}, {'A', 2, 64, 2400.0}}},
        {"MPE switched off mid-bend: the note's bend returns, and its note-off still ends it",
         {{{on(2, 60), on(3, 64), bend(2, 0.5)}}, {{}, mpeOff}, {{off(3, 64)}}},
         {{'A', 2, 60, 0.0}, {'A', 3, 64, 0.0, 0.0, 0.0, false}}},
        {"MPE switched on mid-bend: the bend a member channel sent before does not stay",
         {{{on(2, 60), bend(2, 0.5)}, mpeOff}, {{}, mpeOn}, {{off(2, 60)}}},
         {{'A', 2, 60, 0.0, 0.0, 0.0, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& step : c.steps)
        {
            if (step.change)
                p->changeExpression(step.change);
            run(step.midi);
        }
        for (const auto& probe : c.probes)
        {
            const auto* v = voice(probe.sound, probe.channel, probe.note);
            ASSERT_NE(v, nullptr) << "channel " << probe.channel << " note " << probe.note;
            const std::string which = std::string(1, probe.sound) + " channel " + std::to_string(probe.channel) +
                                      " note " + std::to_string(probe.note);
            EXPECT_NEAR(pitchOf(engine(probe.sound), *v), probe.pitchCents, 0.01) << which;
            EXPECT_NEAR(v->expression.pressureTarget, probe.pressure, 1.0e-6) << which;
            EXPECT_NEAR(v->expression.timbreTarget, probe.timbre, 1.0e-6) << which;
            EXPECT_EQ(v->sounding(), probe.sounding) << which;
        }
    }
}

TEST_F(Mpe, ANoteStartsWhereItsChannelStandsAndGlidesFromThereOnly)
{
    run({bend(3, 0.5), pressure(3, 127), on(3, 60)});
    const auto* v = voice('A', 3, 60);
    ASSERT_NE(v, nullptr);
    // The first block already plays it bent: no glide up from the centre.
    EXPECT_FLOAT_EQ(v->expression.bendCents, 2400.0f);
    EXPECT_FLOAT_EQ(v->expression.pressure, 1.0f);

    // A bend after the note-on glides with the 10 ms of the engine's own bend: after 256 samples
    // at 48 kHz e^(−0.53) of the way is left, after 21 blocks (112 ms) e^(−11), 0.04 cents.
    run({bend(3, 0.0)});
    EXPECT_NEAR(v->expression.bendCents, 2400.0 * std::exp(-256.0 / 480.0), 2400.0 * 0.03);
    for (int b = 0; b < 20; ++b)
        run({});
    EXPECT_NEAR(v->expression.bendCents, 0.0f, 0.1f);
}

TEST_F(Mpe, TwoZonesPlayTwoSoundsAndOneZonePlaysByTheLayerMode)
{
    struct Case
    {
        const char* name;
        int lower, upper, layerMode;
        int channel;
        bool toA, toB;
        bool bendToB = true; // channel messages reach both sounds, but for a zone's own with two zones
    };
    const Case cases[] = {
        {"two zones: the lower plays A", 7, 7, 1, 3, true, false, false},
        {"two zones: the upper plays B, also with layering off", 7, 7, 0, 12, false, true},
        {"two zones: the upper's manager channel plays B", 7, 7, 2, 16, false, true},
        {"two zones: a channel outside both plays by the layer mode", 3, 3, 1, 8, true, true},
        {"one zone: layered, both", 15, 0, 1, 5, true, true},
        {"one zone: A alone", 0, 15, 0, 5, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        p->setHostParam("layerMode", (float) c.layerMode);
        p->changeExpression([&](ExpressionSettings& x) { x.setZones(c.lower, c.upper); });
        run({on(c.channel, 70), bend(c.channel, 0.25)});
        EXPECT_EQ(! noteOnsOf(p->block.midiA).empty(), c.toA);
        EXPECT_EQ(! noteOnsOf(p->block.midiB).empty(), c.toB);
        EXPECT_EQ(voice('A', c.channel, 70) != nullptr, c.toA);
        EXPECT_EQ(voice('B', c.channel, 70) != nullptr, c.toB);
        // A zone's channel messages reach its sound alone.
        EXPECT_EQ(contains(p->block.midiA, [](const auto& m) { return m.isPitchWheel(); }), c.toA || ! c.toB);
        EXPECT_EQ(contains(p->block.midiB, [](const auto& m) { return m.isPitchWheel(); }), c.bendToB);
        run({off(c.channel, 70)});
        for (char sound : {'A', 'B'})
        {
            if (const auto* v = voice(sound, c.channel, 70))
            {
                EXPECT_FALSE(v->sounding()) << sound;
            }
        }
    }
}

TEST(MpeRender, TheLowerZonePlaysSoundAAndTheUpperSoundB)
{
    // The same note rendered through a fresh processor, seeded alike: from each zone, and as each
    // sound plays it without MPE (A alone, and B as the low side of a split).
    const auto render = [](bool mpe, int layerMode, int channel)
    {
        auto p = makePreparedProcessor(48000.0, 512);
        p->setHostParam("layerMode", (float) layerMode);
        p->setHostParam("splitNote", 96.0f);
        p->changeExpression(
            [&](ExpressionSettings& x)
            {
                x.mpe = mpe;
                x.setZones(7, 7);
            });
        p->seedRandomness(7);
        std::vector<float> left;
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent(on(channel, 60), 0);
            const auto out = runBlock(*p, midi, 512);
            left.insert(left.end(), out.getReadPointer(0), out.getReadPointer(0) + 512);
        }
        return left;
    };
    const auto soundA = render(false, 0, 1), soundB = render(false, 2, 1);
    const auto peak = [](const std::vector<float>& x) {
        return std::abs(
            *std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    };
    ASSERT_GT(peak(soundA), 0.01f);
    ASSERT_GT(peak(soundB), 0.01f);
    ASSERT_NE(soundA, soundB) << "two sounds to tell apart";

    EXPECT_EQ(render(true, 0, 3), soundA) << "a lower member channel";
    EXPECT_EQ(render(true, 0, 12), soundB) << "an upper member channel, layering off";
    EXPECT_EQ(render(true, 1, 12), soundB) << "an upper member channel, layering on";
}

TEST_F(Mpe, EndingTheSecondZoneReleasesSoundBsNotes)
{
    p->changeExpression([](ExpressionSettings& x) { x.setZones(7, 7); });
    run({on(12, 70)});
    ASSERT_NE(voice('B', 12, 70), nullptr);
    run(configure(16, 0));
    run({});
    EXPECT_FALSE(voice('B', 12, 70)->sounding());
    EXPECT_GT(p->block.bTailSamples, 0); // and it rings out
}

TEST_F(Mpe, ChannelModeMessagesAndThePanicButtonReachBothZones)
{
    p->changeExpression([](ExpressionSettings& x) { x.setZones(7, 7); });
    run({on(3, 60), on(12, 70)});
    p->uiPanic(); // all notes off on channel 1, the lower zone's manager
    run({});
    EXPECT_FALSE(voice('A', 3, 60)->sounding());
    EXPECT_FALSE(voice('B', 12, 70)->sounding());
}

TEST_F(Mpe, MemberChannelsTimbreAndConfigurationAreNeverLearnedNorMapped)
{
    p->startLearn("cutoff");
    run(join({configure(1, 15), {cc(4, 74, 90), cc(4, 6, 10), cc(1, 38, 3), cc(1, 100, 0)}}));
    EXPECT_EQ(p->block.mailbox.learnTarget.load(), 0) << "still waiting for a knob";
    EXPECT_TRUE(contains(p->block.midiA, [](const auto& m) { return m.isControllerOfType(74); }));

    // The manager channel's controller 74 is a knob as without MPE, and so is any other controller
    // on a member channel.
    run({cc(1, 74, 20)});
    EXPECT_EQ(p->block.mailbox.ccMap[74].load(), 1);
    run({cc(5, 74, 90), cc(5, 74, 91)});
    EXPECT_EQ(p->block.mailbox.ccPending[74].load(), -1) << "a member's timbre moved the mapped knob";
    run({cc(1, 74, 99)});
    EXPECT_EQ(p->block.mailbox.ccPending[74].load(), 99);

    // Without MPE the same controllers learn and play as they always did.
    p->changeExpression([](ExpressionSettings& x) { x.mpe = false; });
    p->startLearn("res");
    run({cc(4, 6, 10)});
    EXPECT_EQ(p->block.mailbox.ccMap[6].load(), 2);
}

TEST_F(Mpe, ConfigurationMessagesReachTheSettingsOnlyWithMpeOn)
{
    run(configure(1, 5));
    EXPECT_EQ(p->expressionSettings().lower.channels, 5);
    // As the page shows it and the state saves it.
    EXPECT_EQ((int) p->getStateForUI()["expression"]["lower"]["channels"], 5);

    p->changeExpression([](ExpressionSettings& x) { x.mpe = false; });
    run(configure(1, 9));
    EXPECT_EQ(p->expressionSettings().lower.channels, 5);

    // A fine byte sent before the coarse one does not spoil the value.
    p->changeExpression([](ExpressionSettings& x) { x.mpe = true; });
    run({cc(1, 101, 0), cc(1, 100, 6), cc(1, 38, 0), cc(1, 6, 9)});
    EXPECT_EQ(p->expressionSettings().lower.channels, 9);
    run({cc(3, 101, 0), cc(3, 100, 0), cc(3, 38, 50), cc(3, 6, 24)});
    EXPECT_EQ(p->expressionSettings().lower.noteBend, 24);
}

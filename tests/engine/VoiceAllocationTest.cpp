/*
 * Plays notes and controllers into an engine and checks which voices start, fade and free their
 * slots. Each test sends events, reads the engine's own state (voices, held keys, sustained keys),
 * and often renders to measure tones in the audio. A released voice stays active, keeping its
 * slot, until its fade has been rendered, but no longer counts as sounding; many checks compare
 * these two counts. Nothing fades without rendering, so tests choose when slots become free.
 */
#include "EngineTestKit.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;

int samples(double seconds)
{
    // Rounds, because a product such as 0.29 × 100 can fall just below the whole number and
    // truncation would lose a sample.
    return (int) std::lround(seconds * kRate);
}

class VoiceAllocation : public ::testing::Test
{
protected:
    // Must stay declared before engine, whose initialiser uses it. A single sine layer gives each
    // key one tone, so a tone's amplitude tells that key's level.
    std::shared_ptr<Patch> patch = measuringPatch({plainLayer(kSine)});
    std::unique_ptr<Engine> engine = makeEngine(patch);
};

TEST_F(VoiceAllocation, StealsOldestSoundingVoicePastTwelve)
{
    // Thirteen keys a whole tone apart, so each tone stands clear of its neighbours.
    for (int i = 0; i < 13; ++i)
    {
        noteOn(*engine, 48 + 2 * i);
        renderVoices(*engine, 64);
    }

    EXPECT_EQ(soundingVoices(*engine), 12);
    // Stealing takes the voice, not the key: the first key is still listed as held.
    EXPECT_EQ(engine->heldKeys.size(), 13u);
    const auto* first = newestVoiceFor(*engine, 48);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->released);
    EXPECT_FLOAT_EQ(first->releaseTau, 0.004f);

    // A 4 ms fade: after 20 ms the first key's tone is down by e^-5 or more, the others play on.
    const auto c = renderVoices(*engine, samples(1.1));
    const int from = samples(0.02), length = samples(1.0);
    const double stolen = toneAmplitude(c.left, noteHz(48), kRate, from, length);
    const double kept = toneAmplitude(c.left, noteHz(50), kRate, from, length);
    // e^-5 is about 0.0067 and the fade goes on through the window, so 1 % leaves room for leakage
    // from the neighbouring tones.
    EXPECT_LT(stolen, kept * 0.01);
    EXPECT_GT(kept, 0.5);
    EXPECT_EQ(activeVoices(*engine), 12); // the stolen slot freed after its 85.5 ms
}

TEST_F(VoiceAllocation, FullSlotsReuseOldestReleasingVoice)
{
    // Without rendering, stolen voices stay in their slots: after 32 keys all slots are busy
    // (12 sounding, 20 fading).
    for (int i = 0; i < 32; ++i)
        noteOn(*engine, 40 + i);
    ASSERT_EQ(activeVoices(*engine), 32);
    // Looked up before the next note-on, since afterwards no voice carries note 40 any more.
    const int oldestSlot = (int) (newestVoiceFor(*engine, 40) - engine->voices.data());

    noteOn(*engine, 100);

    // The new key fades note 60, the oldest still sounding, and needs a slot as well. It takes the
    // one of note 40, which has been releasing longest, so 61 to 71 and 100 make the twelve.
    EXPECT_EQ(engine->voices[(size_t) oldestSlot].note, 100);
    EXPECT_TRUE(engine->voices[(size_t) oldestSlot].sounding());
    EXPECT_EQ(soundingVoices(*engine), 12);
}

TEST_F(VoiceAllocation, SameNoteTwiceFadesTheFirstAndKeepsOneKey)
{
    noteOn(*engine, 60);
    const auto before = renderVoices(*engine, samples(0.3));
    noteOn(*engine, 60);

    EXPECT_EQ(engine->heldKeys, std::vector<int>{60});
    EXPECT_EQ(soundingVoices(*engine), 1);
    EXPECT_EQ(activeVoices(*engine), 2);
    // Two active voices with one sounding leave exactly one in release, the first strike.
    for (const auto& v : engine->voices)
    {
        if (v.active && v.released)
        {
            EXPECT_FLOAT_EQ(v.releaseTau, 0.005f);
        }
    }

    // One voice's level, not two: the first is gone within a few ms.
    const auto after = renderVoices(*engine, samples(0.3));
    // 50 ms are ten time constants of the 5 ms fade, so the first strike is down to e^-10. Both
    // renders are measured over the same stretch after their note-on.
    const int from = samples(0.05), length = samples(0.2);
    EXPECT_NEAR(toneAmplitude(after.left, noteHz(60), kRate, from, length),
                toneAmplitude(before.left, noteHz(60), kRate, from, length), 0.01);
}

TEST_F(VoiceAllocation, VelocityZeroActsAsNoteOff)
{
    // A twin with the same patch and the same history, so any difference comes from the two ways
    // of ending the note.
    auto other = makeEngine(patch);
    for (Engine* e : {engine.get(), other.get()})
    {
        noteOn(*e, 64);
        renderVoices(*e, 4096);
    }
    // MIDI defines a note-on with velocity 0 as a note-off; it is sent as a raw message here so
    // that it reaches the engine in that form.
    engine->handleMidi(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 0));
    noteOff(*other, 64);

    const auto a = renderVoices(*engine, samples(0.3)), b = renderVoices(*other, samples(0.3));
    EXPECT_TRUE(engine->heldKeys.empty());
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.outLeft, b.outLeft);
    EXPECT_EQ(activeVoices(*engine), 1); // still in its release tail
}

TEST_F(VoiceAllocation, SustainPedalHoldsReleasedKeysUntilPedalUp)
{
    // Controller 64 is the sustain pedal.
    controller(*engine, 64, 127);
    noteOn(*engine, 60);
    noteOn(*engine, 67);
    noteOff(*engine, 60);
    renderVoices(*engine, samples(0.2));
    ASSERT_NE(newestVoiceFor(*engine, 60), nullptr);
    EXPECT_TRUE(newestVoiceFor(*engine, 60)->sounding());

    // Pedal up must release 60, whose key has gone up, and spare 67, whose key has not.
    controller(*engine, 64, 0);

    EXPECT_FALSE(engine->sustainDown);
    EXPECT_TRUE(engine->sustainedKeys.empty());
    EXPECT_TRUE(newestVoiceFor(*engine, 60)->released);   // released at pedal up
    EXPECT_TRUE(newestVoiceFor(*engine, 67)->sounding()); // key still physically down
    const auto c = renderVoices(*engine, samples(1.0));
    const int from = samples(0.76), length = samples(0.2); // the 0.74 s release is over
    EXPECT_LT(toneAmplitude(c.left, noteHz(60), kRate, from, length), 1e-4);
    EXPECT_GT(toneAmplitude(c.left, noteHz(67), kRate, from, length), 0.3);
}

TEST_F(VoiceAllocation, RepeatedNoteOffsUnderThePedalStayWithinTheReservedList)
{
    controller(*engine, 64, 127);
    for (int note = 0; note < 128; ++note)
        noteOn(*engine, note);
    // Read before the first note-off, so it is the room the list had in advance. The 640 note-offs
    // name only 128 keys; adding a key again each round would outgrow the list and allocate.
    const size_t capacity = engine->sustainedKeys.capacity();
    for (int round = 0; round < 5; ++round)
        for (int note = 0; note < 128; ++note)
            noteOff(*engine, note);

    EXPECT_EQ(engine->sustainedKeys.capacity(), capacity);
    controller(*engine, 64, 0);
    EXPECT_EQ(soundingVoices(*engine), 0);
}

TEST_F(VoiceAllocation, AllNotesOffAndAllSoundOffOnAnyChannel)
{
    // In MIDI, 120 is All Sound Off and 123 is All Notes Off; both are sent on a channel other
    // than the notes'.
    for (const int number : {120, 123})
    {
        auto e = makeEngine(patch);
        controller(*e, 64, 127);
        noteOn(*e, 60);
        noteOn(*e, 64);
        noteOff(*e, 60);

        controller(*e, number, 0, 9);

        SCOPED_TRACE(number);
        EXPECT_TRUE(e->heldKeys.empty());
        EXPECT_TRUE(e->sustainedKeys.empty());
        // The pedal itself stays down, yet it does not hold the voices: both the held and the
        // sustained key are released.
        EXPECT_TRUE(e->sustainDown);
        EXPECT_EQ(soundingVoices(*e), 0);
        for (const auto& v : e->voices)
        {
            if (v.active)
            {
                EXPECT_FLOAT_EQ(v.releaseTau, 0.0075f);
            }
        }
        // 0.12 s are sixteen time constants of 7.5 ms, enough for the slots to be freed.
        renderVoices(*e, samples(0.12));
        EXPECT_EQ(activeVoices(*e), 0);
    }
}

TEST_F(VoiceAllocation, WithoutPatchRendersSilenceAndStartsNothing)
{
    // Keys and controllers are still recorded without a patch; only voices are not started.
    engine->livePatch = nullptr;
    noteOn(*engine, 60);
    controller(*engine, 1, 100);

    // Filled with ones, so the silence has to be written by render and not merely left in place.
    std::vector<float> l(512, 1.0f), r(512, 1.0f);
    engine->render(l.data(), r.data(), 512);

    EXPECT_EQ(activeVoices(*engine), 0);
    EXPECT_EQ(engine->heldKeys, std::vector<int>{60});
    EXPECT_FLOAT_EQ(engine->modWheelTarget, 100.0f / 127.0f);
    EXPECT_EQ(l, std::vector<float>(512, 0.0f));
    EXPECT_EQ(r, std::vector<float>(512, 0.0f));
}

class MonoPlay : public VoiceAllocation
{
protected:
    // Runs after the fixture's engine is built and before the test body, so each note already
    // meets mono play and the glide.
    void SetUp() override
    {
        engine->knobs.mono = true;
        engine->knobs.glide = 0.2f;
    }
};

// Instantaneous pitch of a glide from `fromHz` to `toHz` with a time constant of glide / 3.
double glidePitch(double fromHz, double toHz, double t, double glideSeconds)
{
    // Exponential in hertz, not in semitones. From 880 to 1760 Hz with a glide of 0.2 s, t = 0.05
    // s is 0.75 time constants: 1760 · (1 - 0.5 · 0.472) ≈ 1344 Hz.
    return toHz * (1.0 + (fromHz / toHz - 1.0) * std::exp(-t / (glideSeconds / 3.0)));
}

TEST_F(MonoPlay, GlidesLegatoAndReturnsToTheHeldKey)
{
    noteOn(*engine, 81, 90);
    renderVoices(*engine, samples(0.2));
    noteOn(*engine, 93, 70);

    // Key 81 is still down, but its only voice so far is the one that was just faded.
    const auto* a = newestVoiceFor(*engine, 81);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->released);
    EXPECT_FLOAT_EQ(a->releaseTau, 0.0075f);
    EXPECT_EQ(soundingVoices(*engine), 1);

    // The pitch follows f·(1 + (start/f − 1)·e^(−t/τ)), τ = glide / 3; each 3 ms window is
    // compared with the curve at its centre (the curve is nearly straight over 3 ms).
    auto up = renderVoices(*engine, samples(0.6));
    for (const double t : {0.05, 0.1, 0.2, 0.5})
    {
        const double expected = glidePitch(noteHz(81), noteHz(93), t, 0.2);
        // The window starts 1.5 ms early to be centred on t. At 880 Hz and above, 3 ms hold at
        // least 2.6 periods, enough crossings to measure.
        const double measured = zeroCrossingFrequency(up.left, kRate, samples(t - 0.0015), samples(0.003));
        EXPECT_NEAR(measured / expected, 1.0, 0.015) << "t = " << t;
    }

    // Lifting the newest key returns to 81 with a new voice that glides down from 93.
    noteOff(*engine, 93);

    const auto* back = newestVoiceFor(*engine, 81);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->sounding());
    EXPECT_FLOAT_EQ(back->velocity, 70.0f / 127.0f); // the most recent note-on's velocity
    auto down = renderVoices(*engine, samples(0.6));
    for (const double t : {0.05, 0.2, 0.5})
    {
        const double expected = glidePitch(noteHz(93), noteHz(81), t, 0.2);
        const double measured = zeroCrossingFrequency(down.left, kRate, samples(t - 0.0015), samples(0.003));
        EXPECT_NEAR(measured / expected, 1.0, 0.015) << "t = " << t;
    }
}

TEST_F(MonoPlay, ReleasingAKeyThatIsNotSoundingChangesNothing)
{
    noteOn(*engine, 60);
    noteOn(*engine, 64);
    // 60 leaves the held keys without disturbing 64, so lifting 64 afterwards has no key to return
    // to and everything ends.
    noteOff(*engine, 60);

    EXPECT_EQ(engine->heldKeys, std::vector<int>{64});
    ASSERT_NE(newestVoiceFor(*engine, 64), nullptr);
    EXPECT_TRUE(newestVoiceFor(*engine, 64)->sounding());

    noteOff(*engine, 64);
    EXPECT_EQ(soundingVoices(*engine), 0);
}

// A chord held through a change to mono play (a mono sound, or "mono" switched on): each key still
// ends its own note, in any order, and the pedal holds them as it holds any note.
TEST_F(VoiceAllocation, ChordHeldIntoMonoPlayEndsWithItsKeys)
{
    struct Case
    {
        const char* name;
        std::vector<int> releaseOrder;
        bool pedal;
    };
    const Case cases[] = {
        {"oldest first", {60, 64, 67}, false},
        {"newest first (it hands over to the key before)", {67, 64, 60}, false},
        {"middle first", {64, 60, 67}, false},
        {"under the pedal", {60, 64, 67}, true},
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine(patch);
        for (int note : {60, 64, 67})
            noteOn(*e, note);
        renderVoices(*e, 256);
        // Switched between events, while three voices started in polyphonic play are sounding.
        e->knobs.mono = true;
        if (c.pedal)
            controller(*e, 64, 127);

        for (int note : c.releaseOrder)
        {
            noteOff(*e, note);
            // Only keys down, or held by the pedal, sound.
            for (const auto& v : e->voices)
            {
                // Fading tails are ignored: the rule concerns voices that nothing has released
                // yet.
                if (! v.sounding())
                    continue;
                const bool held = std::find(e->heldKeys.begin(), e->heldKeys.end(), v.note) != e->heldKeys.end();
                const bool sustained =
                    std::find(e->sustainedKeys.begin(), e->sustainedKeys.end(), v.note) != e->sustainedKeys.end();
                EXPECT_TRUE(held || (c.pedal && sustained))
                    << c.name << ": note " << v.note << " after releasing " << note;
            }
        }
        if (c.pedal)
        {
            // All keys are up by now, so the pedal alone holds the three.
            EXPECT_EQ(soundingVoices(*e), 3) << c.name;
            controller(*e, 64, 0);
        }
        EXPECT_EQ(soundingVoices(*e), 0) << c.name;
        // Also proves that no voice is left stuck in its slot after its release.
        renderVoices(*e, samples(3.0));
        EXPECT_EQ(activeVoices(*e), 0) << c.name;
    }
}

TEST(EngineControllers, PitchBendSpansTwoSemitonesEachWay)
{
    struct Case
    {
        int value;
        double semitones;
    };
    for (const Case c : {Case{0x2000, 0.0}, Case{0, -2.0}, Case{0x3000, 1.0}})
    {
        auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
        e->handleMidi(juce::MidiMessage::pitchWheel(1, c.value));
        // The 14-bit wheel rests at 0x2000 = 8192. 0x3000 is 12288, so (12288 - 8192) / 8192 = 0.5
        // of the range, which is one semitone of two.
        EXPECT_FLOAT_EQ(e->bendTarget, (float) (c.semitones / 2.0));

        noteOn(*e, 69);
        const auto cap = renderVoices(*e, samples(0.5));
        const double hz = zeroCrossingFrequency(cap.left, kRate, samples(0.2), samples(0.25));
        // 0.05 Hz at 440 Hz is about 0.2 cents.
        EXPECT_NEAR(hz, 440.0 * std::pow(2.0, c.semitones / 12.0), 0.05) << c.value;
    }
}

TEST(EngineControllers, WheelAndAftertouchAddFiveHertzVibrato)
{
    struct Case
    {
        const char* source;
        juce::MidiMessage message;
        // Depth to each side of the note, not from lowest to highest.
        double cents;
    };
    // The polyphonic aftertouch names key 12 while the test plays 81: pressure on one key is
    // expected to move the other's pitch too.
    const Case cases[] = {
        {"mod wheel", juce::MidiMessage::controllerEvent(1, 1, 127), 40.0},
        {"channel pressure", juce::MidiMessage::channelPressureChange(1, 127), 30.0},
        {"polyphonic aftertouch", juce::MidiMessage::aftertouchChange(1, 12, 127), 30.0},
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine(measuringPatch({plainLayer(kSine)}));
        e->handleMidi(c.message);
        noteOn(*e, 81);
        const auto cap = renderVoices(*e, samples(1.2));

        // Pitch in 4 ms windows over the last second: five cycles of 5.3 Hz vibrato.
        double lo = 1e9, hi = 0.0;
        // Windows overlap by half, so an extreme of the vibrato cannot slip between two of them.
        for (int from = samples(0.2); from + samples(0.004) < (int) cap.left.size(); from += samples(0.002))
        {
            const double hz = zeroCrossingFrequency(cap.left, kRate, from, samples(0.004));
            lo = std::min(lo, hz);
            hi = std::max(hi, hz);
        }
        // A 4 ms window averages the sine's peak by sinc(5.3 Hz · 4 ms) ≈ 0.9991.
        const double depthCents = 1200.0 * std::log2(hi / lo) / 2.0;
        // Highest against lowest is twice the depth, hence the halving above: 40 cents each way
        // give a ratio of 2^(80/1200) ≈ 1.047.
        EXPECT_NEAR(depthCents, c.cents, 0.1 * c.cents) << c.source;
    }
}
} // namespace
} // namespace tarvex::test

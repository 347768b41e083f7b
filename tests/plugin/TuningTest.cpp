// Transpose, master tune and each sound's key pitches, through the processor: what is routed
// where, the pitch the voices render, learn, and the saved state.
#include "../engine/EngineTestKit.h"
#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"

#include <cmath>

using namespace tarvex::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double centsBetween(double fromHz, double toHz)
{
    return 1200.0 * std::log2(toHz / fromHz);
}

juce::MidiMessage on(int note, int channel = 1)
{
    return juce::MidiMessage::noteOn(channel, note, (juce::uint8) 100);
}

juce::MidiMessage off(int note, int channel = 1)
{
    return juce::MidiMessage::noteOff(channel, note);
}

juce::MidiMessage cc(int controller, int value)
{
    return juce::MidiMessage::controllerEvent(1, controller, value);
}

/** A processor whose two sounds are plain sines, filter open, no vibrato: the voices' mix shows
    the pitch they play. */
class Tuning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = makePreparedProcessor(kRate, kBlock);
        for (const auto& [id, value] : {std::pair{"cutoff", 16000.0f},
                                        {"res", 0.0f},
                                        {"env", 0.0f},
                                        {"a", 0.001f},
                                        {"s", 1.0f},
                                        {"r", 0.05f},
                                        {"vib", 0.0f},
                                        {"lpitch", 0.0f},
                                        {"glide", 0.0f}})
            p->setHostParam(id, value);
        runBlock(*p); // the constructor's sounds are taken; the sines replace them
        for (auto* engine : {&p->block.engineA, &p->block.engineB})
            engine->playPatch(sine.get(), 0, true);
        p->block.playing.knobsB = openKnobs(); // sound B's knobs are its preset's, not the host's
    }

    void tune(const std::function<void(TuningSettings&)>& change) { p->changeTuning(change); }

    /** Blocks for `seconds` (one block for up to 10 ms) with these events at the first one's start;
        the voices' mix of sound A (or B), sample by sample. */
    std::vector<float> play(std::initializer_list<juce::MidiMessage> messages, double seconds, bool soundB = false)
    {
        std::vector<float> mix;
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        const tarvex::Engine& engine = soundB ? p->block.engineB : p->block.engineA;
        for (int done = 0; done < (int) (seconds * kRate); done += kBlock)
        {
            runBlock(*p, midi, kBlock);
            midi.clear();
            mix.insert(mix.end(), engine.voiceSumL.begin(), engine.voiceSumL.begin() + kBlock);
        }
        return mix;
    }

    /** The fundamental of a held note: zero crossings over the last 0.4 s of the mix. */
    static double pitchOf(const std::vector<float>& mix)
    {
        return zeroCrossingFrequency(mix, kRate, (int) mix.size() - (int) (0.4 * kRate), (int) (0.4 * kRate));
    }

    /** The frequency of the tone near nearHz over the last 0.4 s of the mix. */
    static double toneFrequencyNear(const std::vector<float>& mix, double nearHz)
    {
        return toneFrequency(mix, nearHz, kRate, (int) mix.size() - (int) (0.4 * kRate), (int) (0.4 * kRate));
    }

    const tarvex::Engine::Voice* soundingVoice(const tarvex::Engine& e, int note) const
    {
        for (const auto& v : e.voices)
            if (v.sounding() && v.note == note)
                return &v;
        return nullptr;
    }

    std::shared_ptr<const tarvex::Patch> sine = measuringPatch({plainLayer(tarvex::kSine)});
    std::unique_ptr<TarvexProcessor> p;
};
} // namespace

TEST_F(Tuning, TransposeAndMasterTunePlayEveryNoteInTune)
{
    for (const int transpose : {-12, -5, 0, 7, 12})
        for (const double a4 : {415.0, 432.1, 440.0, 466.0})
            for (const int key : {36, 60, 69, 84})
            {
                SCOPED_TRACE("transpose " + std::to_string(transpose) + ", A4 " + std::to_string(a4) + " Hz, key " +
                             std::to_string(key));
                tune(
                    [&](TuningSettings& t)
                    {
                        t.setTranspose(transpose);
                        t.setA4Hz(a4);
                    });
                const auto mix = play({on(key)}, 0.5);
                play({cc(120, 0)}, 0.15); // all sound off: nothing of this note is left for the next
                const double expected = a4 * std::pow(2.0, (key + transpose - 69) / 12.0);
                EXPECT_NEAR(centsBetween(expected, pitchOf(mix)), 0.0, 0.1);
            }
}

TEST_F(Tuning, AHeldNoteKeepsItsPitchThroughTransposeAndItsNoteOffEndsIt)
{
    play({on(60)}, 0.1);
    tune([](TuningSettings& t) { t.setTranspose(3); });
    const auto held = play({on(62)}, 0.5);
    // The new key sounds three semitones up and lights as what sounds; the held one is as it was.
    ASSERT_NE(soundingVoice(p->block.engineA, 60), nullptr);
    ASSERT_NE(soundingVoice(p->block.engineA, 65), nullptr);
    EXPECT_TRUE(p->block.keysDown[60].load() && p->block.keysDown[65].load() && ! p->block.keysDown[62].load());
    const double c4 = 440.0 * std::pow(2.0, -9.0 / 12.0), f4 = 440.0 * std::pow(2.0, -4.0 / 12.0);
    EXPECT_NEAR(centsBetween(c4, toneFrequencyNear(held, c4)), 0.0, 0.1);
    EXPECT_NEAR(centsBetween(f4, toneFrequencyNear(held, f4)), 0.0, 0.1);

    play({off(60)}, 0.01);
    EXPECT_EQ(soundingVoice(p->block.engineA, 60), nullptr) << "the held key's note-off ends what it started";
    EXPECT_NE(soundingVoice(p->block.engineA, 65), nullptr);
    EXPECT_FALSE(p->block.keysDown[60].load());
    play({off(62)}, 0.01);
    EXPECT_EQ(soundingVoice(p->block.engineA, 65), nullptr);
    EXPECT_FALSE(p->block.keysDown[65].load());
}

TEST_F(Tuning, TheSplitStaysOnThePhysicalKeyAndTheArpeggiatorHearsTheNoteThatSounds)
{
    p->setHostParam("layerMode", 2.0f);
    p->setHostParam("splitNote", 60.0f);
    tune([](TuningSettings& t) { t.setTranspose(-5); });
    play({on(62), on(59)}, 0.01);
    // Key 62 is above the split and plays A as 57, below it; key 59 plays B as 54.
    EXPECT_EQ(noteOnsOf(p->block.midiA), (std::vector<NoteEvent>{{57, 100, 1}}));
    EXPECT_EQ(noteOnsOf(p->block.midiB), (std::vector<NoteEvent>{{54, 100, 1}}));
    play({off(62), off(59)}, 0.01);
    EXPECT_EQ(noteOffsOf(p->block.midiA), (std::vector<NoteEvent>{{57, 0, 1}}));
    EXPECT_EQ(noteOffsOf(p->block.midiB), (std::vector<NoteEvent>{{54, 0, 1}}));
}

TEST_F(Tuning, ANotePushedOffTheKeyboardIsDroppedAndItsNoteOffEndsNothing)
{
    tune([](TuningSettings& t) { t.setTranspose(12); });
    play({on(108)}, 0.01); // sounds as 120
    play({on(120)}, 0.01); // would be 132
    EXPECT_TRUE(noteOnsOf(p->block.midiA).empty());
    play({off(120)}, 0.01);
    EXPECT_TRUE(noteOffsOf(p->block.midiA).empty());
    EXPECT_NE(soundingVoice(p->block.engineA, 120), nullptr) << "key 120's note-off is not key 108's";
    play({off(108)}, 0.01);
    EXPECT_EQ(soundingVoice(p->block.engineA, 120), nullptr);
}

TEST_F(Tuning, AKeysPressureReachesTheNoteItPlays)
{
    p->setHostParam("layerMode", 1.0f);
    p->setHostParam("bOct", 1.0f);
    tune([](TuningSettings& t) { t.setTranspose(2); });
    play({on(60)}, 0.01);
    play({juce::MidiMessage::aftertouchChange(1, 60, 90)}, 0.01);
    const auto pressed = [](const juce::MidiBuffer& b, int note) {
        return contains(b,
                        [note](const juce::MidiMessage& m) { return m.isAftertouch() && m.getNoteNumber() == note; });
    };
    EXPECT_TRUE(pressed(p->block.midiA, 62));
    EXPECT_TRUE(pressed(p->block.midiB, 74));
}

TEST_F(Tuning, ALearnedControllerSweepsTransposeAndLearnedButtonsStepIt)
{
    TempConfigHome home;
    const auto learn = [&](const char* id, int controller)
    {
        p->startLearn(id);
        play({cc(controller, 0)}, 0.01);
        p->timerCallback();
    };
    learn("transpose", 20);
    learn("transposeUp", 21);
    learn("transposeDown", 22);
    EXPECT_EQ(p->tuningSettings().transpose, 0) << "learning moves nothing";

    struct Case
    {
        int controller, value, transpose;
    };
    // The controller's travel covers −12..+12 with its middle at 0; a button steps on its press
    // (64 and up) and does nothing on its release, and stops at the ends.
    const Case cases[] = {{20, 127, 12}, {20, 0, -12}, {20, 64, 0},  {20, 63, 0}, {20, 74, 2},   {21, 127, 3},
                          {21, 0, 3},    {21, 127, 4}, {22, 100, 3}, {22, 0, 3},  {20, 127, 12}, {21, 127, 12}};
    for (const Case& c : cases)
    {
        play({cc(c.controller, c.value)}, 0.01);
        EXPECT_EQ(p->tuningSettings().transpose, c.transpose) << "CC " << c.controller << " = " << c.value;
    }

    // A note struck in the same block as the press plays transposed.
    play({cc(20, 64), cc(21, 127), on(60)}, 0.01);
    EXPECT_EQ(noteOnsOf(p->block.midiA), (std::vector<NoteEvent>{{61, 100, 1}}));
    EXPECT_FALSE(contains(p->block.midiA, [](const juce::MidiMessage& m) { return m.isController(); }));

    // The map file keeps the bindings for the next instance.
    p->finishSaves();
    TarvexProcessor other;
    other.prepareToPlay(kRate, kBlock);
    juce::MidiBuffer midi;
    midi.addEvent(cc(22, 127), 0);
    runBlock(other, midi);
    EXPECT_EQ(other.tuningSettings().transpose, -1);
}

TEST_F(Tuning, TransposeAndMasterTuneComeBackWithTheStateAndAnOlderStateLeavesThem)
{
    tune(
        [](TuningSettings& t)
        {
            t.setTranspose(-7);
            t.setA4Hz(432.1);
        });
    juce::MemoryBlock saved;
    p->getStateInformation(saved);

    TarvexProcessor restored;
    restored.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_EQ(restored.tuningSettings(), p->tuningSettings());
    EXPECT_EQ(restored.tuningSettings().a4Tenths, 4321);
    EXPECT_EQ(restored.getParameters().size(), p->getParameters().size());

    // Saved before these settings existed: no "tuning", which changes nothing.
    auto old = juce::JSON::parse(saved.toString());
    old.getDynamicObject()->removeProperty("tuning");
    const auto text = juce::JSON::toString(old, true);
    TarvexProcessor fresh;
    fresh.setStateInformation(text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
    EXPECT_EQ(fresh.tuningSettings(), TuningSettings{});
    EXPECT_EQ(fresh.curName, p->curName) << "the rest of the state is taken";
}

TEST_F(Tuning, EachSoundTakesItsOwnKeyPitchesForTheNotesStruckAfterThem)
{
    p->setHostParam("layerMode", 1.0f);
    play({on(69)}, 0.05);
    tarvex::KeyPitches quarterUp = tarvex::KeyPitches::equalTemperament();
    for (auto& s : quarterUp.semitones)
        s += 0.5f;
    p->setKeyPitches(0, quarterUp);
    play({on(72)}, 0.05);

    const auto freqOf = [&](const tarvex::Engine& e, int note)
    { return soundingVoice(e, note) != nullptr ? (double) soundingVoice(e, note)->freq : 0.0; };
    const double a4 = 440.0, c5 = 440.0 * std::pow(2.0, 3.0 / 12.0);
    EXPECT_NEAR(centsBetween(a4, freqOf(p->block.engineA, 69)), 0.0, 0.01) << "the held note keeps its pitch";
    EXPECT_NEAR(centsBetween(c5, freqOf(p->block.engineA, 72)), 50.0, 0.01);
    EXPECT_NEAR(centsBetween(c5, freqOf(p->block.engineB, 72)), 0.0, 0.01) << "sound B stays in equal temperament";

    const auto b = play({}, 0.5, true);
    EXPECT_NEAR(centsBetween(c5, toneFrequencyNear(b, c5)), 0.0, 0.1);
}

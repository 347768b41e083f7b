// Expression per note in the engine, measured on chords of sine tones: polyphonic aftertouch that
// reaches only its key, and MPE's bend and pressure of one member channel reaching only its note
// (under a low cutoff, where pressure opening the filter raises a tone's level).
#include "EngineTestKit.h"

#include <gtest/gtest.h>

namespace tarvex::test
{
namespace
{
constexpr double kRate = 48000.0;

int samples(double seconds)
{
    return (int) std::lround(seconds * kRate);
}

/** Sine tones under a 250 Hz low-pass: C5, E5 and G5 (523, 659, 784 Hz) lie more than an octave
    above the cutoff, so a filter opened by an octave lets each of them through louder. */
Knobs lowCutoffKnobs()
{
    Knobs k = openKnobs();
    k.cutoff = 250.0f;
    return k;
}

constexpr int kChord[] = {72, 76, 79};

struct HeldNote
{
    int note, channel;
};

/** The voices' mix of notes held for 1.4 s on a fresh engine; `touch` runs after 0.1 s and `later`
    after 0.2 s. */
template <typename Touch, typename Later = void (*)(Engine&)>
std::vector<float> renderHeld(
    const Expression& expression, const Knobs& knobs, std::initializer_list<HeldNote> notes, Touch touch,
    Later later = [](Engine&) {})
{
    auto engine = makeEngine(measuringPatch({plainLayer(kSine)}), knobs, kRate);
    engine->setExpression(expression);
    for (const auto& held : notes)
        noteOn(*engine, held.note, 100, held.channel);
    std::vector<float> mix;
    const auto add = [&](double seconds)
    {
        const auto c = renderVoices(*engine, samples(seconds));
        mix.insert(mix.end(), c.left.begin(), c.left.end());
    };
    add(0.1);
    touch(*engine);
    add(0.1);
    later(*engine);
    add(1.2);
    return mix;
}

/** The chord on channel 1 under the low cutoff. */
template <typename Touch, typename Later = void (*)(Engine&)>
std::vector<float> renderChord(
    const Expression& expression, Touch touch, Later later = [](Engine&) {})
{
    return renderHeld(expression, lowCutoffKnobs(), {{kChord[0], 1}, {kChord[1], 1}, {kChord[2], 1}}, touch, later);
}

/** Each chord tone's change, measured over a second once the 40 ms smoothing has settled. */
std::vector<double> changesOfChord(const std::vector<float>& untouched, const std::vector<float>& touched)
{
    std::vector<double> changes;
    for (int note : kChord)
        changes.push_back(toneChangeDb(untouched, touched, noteHz(note), kRate, samples(0.35), samples(1.0)));
    return changes;
}

std::string show(const std::vector<double>& changes)
{
    std::string text;
    for (double c : changes)
        text += std::to_string(c) + " dB  ";
    return text;
}
} // namespace

TEST(NoteExpression, PolyphonicAftertouchMovesOnlyItsKeyWithThePressurePerKey)
{
    struct Case
    {
        const char* name;
        bool perKey;
        std::array<bool, 3> changes; // for C5, E5, G5
    };
    const Case cases[] = {
        {"per key: only E5 answers", true, {false, true, false}},
        {"off: every note answers, as channel pressure", false, {true, true, true}},
    };
    const auto untouched = renderChord({}, [](Engine&) {});
    for (const auto& c : cases)
    {
        Expression expression;
        expression.pressurePerKey = c.perKey;
        const auto touched =
            renderChord(expression, [](Engine& e) { e.handleMidi(juce::MidiMessage::aftertouchChange(1, 76, 127)); });
        const auto changes = changesOfChord(untouched, touched);
        for (size_t i = 0; i < changes.size(); ++i)
            if (c.changes[i])
                EXPECT_GT(changes[i], -20.0) << c.name << ": " << show(changes); // heard
            else
                EXPECT_LT(changes[i], -60.0) << c.name << ": " << show(changes); // untouched but for leakage
    }
}

TEST(NoteExpression, AKeysPressureAnswersAsChannelPressureDoesOnEveryNote)
{
    // The same press, once as the key's own and once as channel pressure on a lone note: the same
    // response, smoothed over the same 40 ms, give or take the control rate it is applied at.
    Expression perKey;
    perKey.pressurePerKey = true;
    const auto byKey = [&](Engine& e) { e.handleMidi(juce::MidiMessage::aftertouchChange(1, 76, 100)); };
    const auto byChannel = [](Engine& e) { e.handleMidi(juce::MidiMessage::channelPressureChange(1, 100)); };
    const auto keyed = renderChord(perKey, byKey);
    const auto channel = renderChord({}, byChannel);
    const double keyedLevel = toneAmplitude(keyed, noteHz(76), kRate, samples(0.35), samples(1.0));
    const double channelLevel = toneAmplitude(channel, noteHz(76), kRate, samples(0.35), samples(1.0));
    EXPECT_NEAR(20.0 * std::log10(keyedLevel / channelLevel), 0.0, 0.05);
    const double untouchedLevel =
        toneAmplitude(renderChord({}, [](Engine&) {}), noteHz(76), kRate, samples(0.35), samples(1.0));
    EXPECT_GT(20.0 * std::log10(keyedLevel / untouchedLevel), 3.0); // the octave opened is heard
}

TEST(NoteExpression, SwitchingPressurePerKeyOffLetsGoOfTheKeysPressure)
{
    Expression perKey;
    perKey.pressurePerKey = true;
    const auto untouched = renderChord({}, [](Engine&) {});
    const auto letGo = renderChord(
        perKey, [](Engine& e) { e.handleMidi(juce::MidiMessage::aftertouchChange(1, 76, 127)); },
        [](Engine& e) { e.setExpression({}); });
    // Back where it was within the smoothing: the pressed tone's level as before the press (its
    // phase moved on with the vibrato the press brought), the other tones never touched.
    const auto level = [](const std::vector<float>& x)
    { return toneAmplitude(x, noteHz(76), kRate, samples(0.5), samples(0.9)); };
    EXPECT_NEAR(20.0 * std::log10(level(letGo) / level(untouched)), 0.0, 0.01);
    const auto changes = changesOfChord(untouched, letGo);
    EXPECT_LT(changes[0], -60.0) << show(changes);
    EXPECT_LT(changes[2], -60.0) << show(changes);
}

namespace
{
/** An engine playing one lower MPE zone: manager channel 1, members 2..16, bends of 48 and 2. */
Expression lowerZone()
{
    Expression e;
    e.pressurePerKey = true;
    e.memberChannels = 0xFFFE;
    e.managerChannel = 1;
    return e;
}

double centsBetween(double fromHz, double toHz)
{
    return 1200.0 * std::log2(toHz / fromHz);
}

/** C3, A3 and C5 on member channels 2, 3 and 4, held for 1.4 s; `touch` runs after 0.1 s. */
template <typename Touch>
std::vector<float> renderMemberChord(const Knobs& knobs, Touch touch)
{
    return renderHeld(lowerZone(), knobs, {{48, 2}, {57, 3}, {72, 4}}, touch);
}

constexpr int kMemberChord[] = {48, 57, 72};
} // namespace

TEST(NoteExpression, AChordOnThreeMemberChannelsWithOneBentByAFifth)
{
    // A fifth of a 48-semitone range is 8192 × 7 / 48 = 1194.67 steps of the bend: 1195 is 700.2 cents.
    const auto untouched = renderMemberChord(openKnobs(), [](Engine&) {});
    const auto bent =
        renderMemberChord(openKnobs(), [](Engine& e) { e.handleMidi(juce::MidiMessage::pitchWheel(3, 8192 + 1195)); });
    // Measured over a second from 0.3 s, once the 10 ms glide has long settled.
    const int from = samples(0.3), length = samples(1.0);
    for (int note : kMemberChord)
    {
        const double target = note == 57 ? noteHz(57) * std::pow(2.0, 700.0 / 1200.0) : noteHz(note);
        const double moved = centsBetween(toneFrequency(untouched, noteHz(note), kRate, from, length),
                                          toneFrequency(bent, target, kRate, from, length));
        if (note == 57)
            EXPECT_NEAR(moved, 700.0, 2.0);
        else
            EXPECT_LT(std::abs(moved), 1.0) << note;
    }
}

TEST(NoteExpression, AChordOnThreeMemberChannelsWithOnePressed)
{
    // Under a 100 Hz low-pass every tone lies an octave or more above the cutoff: the pressed
    // note's filter opens, its level rises; the others are not touched.
    Knobs knobs = openKnobs();
    knobs.cutoff = 100.0f;
    const auto untouched = renderMemberChord(knobs, [](Engine&) {});
    const auto pressed =
        renderMemberChord(knobs, [](Engine& e) { e.handleMidi(juce::MidiMessage::channelPressureChange(4, 127)); });
    const int from = samples(0.35), length = samples(1.0);
    for (int note : kMemberChord)
    {
        const double change = toneChangeDb(untouched, pressed, noteHz(note), kRate, from, length);
        if (note == 72)
            EXPECT_GT(change, -20.0); // heard
        else
            EXPECT_LT(change, -60.0) << note;
    }
    const double levelRise = 20.0 * std::log10(toneAmplitude(pressed, noteHz(72), kRate, from, length) /
                                               toneAmplitude(untouched, noteHz(72), kRate, from, length));
    EXPECT_GT(levelRise, 3.0);
}
} // namespace tarvex::test

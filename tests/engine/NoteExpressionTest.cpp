// Expression per note in the engine: polyphonic aftertouch that reaches only its key, measured on
// a chord of sine tones under a low cutoff, where pressure opening the filter raises a tone's level.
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

/** The voices' mix of the chord held for 1.4 s; `touch` runs after 0.1 s and `later` after 0.2 s. */
template <typename Touch, typename Later = void (*)(Engine&)>
std::vector<float> renderChord(
    const Expression& expression, Touch touch, Later later = [](Engine&) {})
{
    auto engine = makeEngine(measuringPatch({plainLayer(kSine)}), lowCutoffKnobs(), kRate);
    engine->setExpression(expression);
    for (int note : kChord)
        noteOn(*engine, note);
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
} // namespace tarvex::test

// Scales as they sound: sound A and sound B layered, one in a just scale and the other in equal
// temperament, every key C1..C7 rendered through the whole processor and its fundamental measured.

#include "../engine/EngineTestKit.h"
#include "ProcessorFixture.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using tarvex::StoredScale;

// Just C major around C4 = 264 Hz, so that A4 (5/3) is 440 Hz.
const StoredScale kJust{"just.scl", "Just major\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n",
                        ""};
const double kJustRatios[12] = {1.0,       16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                                45.0 / 32, 3.0 / 2,   8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};

double justHz(int key)
{
    const int degree = ((key - 60) % 12 + 12) % 12;
    const int octaves = (key - 60 - degree) / 12;
    return 264.0 * kJustRatios[degree] * std::pow(2.0, octaves);
}

double equalHz(int key)
{
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

/** A library of two sounds: a plain sine (no drift, vibrato, filter movement or effects, quick
    envelopes) and the same sound silent, so that either sound of a layer can be heard alone. */
juce::String sineLibrary(const juce::var& def)
{
    const juce::String sound = R"("vel": 0, "drift": 0, "layers": [{"type": "sine", "gain": 0.3}],
        "filter": {"type": "lowpass", "cutoff": 18000, "res": 0, "env": 0, "key": 0},
        "aenv": {"a": 0.002, "d": 0.1, "s": 1, "r": 0.004}, "lfo": {"pitch": 0, "filter": 0, "amp": 0},
        "fx": {"drive": 0, "chorus": 0, "delay": 0, "reverb": 0, "shimmer": 0})";
    const juce::String library =
        "{\"aliases\": {}, \"banks\": [{\"name\": \"Test\", \"color\": \"#123456\", \"presets\": ["
        "{\"name\": \"Sine\", \"ref\": \"sine\", \"gain\": 1, " +
        sound + "}, {\"name\": \"Silent\", \"ref\": \"silent\", \"gain\": 0, " + sound + "}]}]}";
    auto root = juce::JSON::parse(library);
    root.getDynamicObject()->setProperty("def", def);
    return juce::JSON::toString(root, true);
}

struct Heard
{
    int sound;      // 0 = A, 1 = B: the one that sounds, the other plays silent
    int tunedSound; // the one in the just scale, the other in equal temperament
};

/** Plays every key C1..C7 in turn with both sounds layered and measures the sound heard. */
std::vector<double> playedHz(double rate, Heard heard)
{
    static const juce::var def = TarvexProcessor().library.def;
    TarvexProcessor p(std::make_shared<tarvex::FactorySounds>(sineLibrary(def)));
    p.prepareToPlay(rate, 512);
    p.loadPreset(heard.sound == 0 ? 0 : 1);
    p.setPresetBInternal(heard.sound == 1 ? 0 : 1);
    p.setHostParam("layerMode", 1.0f);
    p.setHostParam("bVol", 1.0f);
    EXPECT_EQ(p.setScale(heard.tunedSound, kJust), "");

    // 20 ms for the attack, then at least eight periods and 20 ms; 20 ms of release between keys.
    const auto samples = [rate](double seconds) { return (size_t) std::ceil(seconds * rate); };
    std::vector<double> hz;
    for (int key = 24; key <= 96; ++key)
    {
        const size_t settle = samples(0.02);
        const size_t window = std::max(samples(0.02), samples(8.0 / std::min(justHz(key), equalHz(key))));
        std::vector<float> out;
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        while (out.size() < settle + window)
        {
            const auto block = tarvex::test::runBlock(p, midi, 512);
            midi.clear();
            out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + block.getNumSamples());
        }
        midi.addEvent(juce::MidiMessage::noteOff(1, key), 0);
        for (size_t gap = 0; gap < samples(0.02); gap += 512)
        {
            tarvex::test::runBlock(p, midi, 512);
            midi.clear();
        }
        hz.push_back(tarvex::test::zeroCrossingFrequency(out, rate, (int) settle, (int) window));
    }
    return hz;
}
} // namespace

TEST(ScaleRender, EveryKeyOfALayerPlaysItsSoundsTuningWithinATenthOfACent)
{
    double worstCents = 0.0;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int tuned : {0, 1})
            for (const int sound : {0, 1})
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, sound "
                                                << "AB"[sound] << " heard, sound "
                                                << "AB"[tuned] << " tuned");
                const auto hz = playedHz(rate, {sound, tuned});
                for (int key = 24; key <= 96; ++key)
                {
                    const double expected = sound == tuned ? justHz(key) : equalHz(key);
                    const double cents = 1200.0 * std::log2(hz[(size_t) (key - 24)] / expected);
                    EXPECT_NEAR(cents, 0.0, 0.1) << "key " << key;
                    worstCents = std::max(worstCents, std::abs(cents));
                }
            }
    RecordProperty("worstCents", std::to_string(worstCents));
}

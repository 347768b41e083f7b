// Writes, as one JSON file, what the page tests hold the front panel against, taken from the shipped
// code itself: the processor's "init" payload and a fresh instrument's "state" payload (the page
// tests' fixtures are built from them), the library's preset numbers, the arpeggiator's step lengths
// and the equaliser's response for a table of band settings.
//
// usage: page_facts <output.json>   (reads no user files: run it with HOME and XDG_CONFIG_HOME
// pointing at an empty folder)

#include "engine/Equaliser.h"
#include "plugin/PluginProcessor.h"
#include "sound/Arpeggiator.h"
#include "sound/Library.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>

namespace
{
constexpr double kCurveRate = 48000.0; // the page draws the curve as the equaliser sounds at 48 kHz

// Band settings in the knobs' order: low shelf, low-mid peak, high-mid peak, high shelf.
struct EqSetting
{
    std::array<float, 4> freqHz;
    std::array<float, 4> gainDb;
};

// Each band alone at the ends of its ranges, then all four at once; every value exact in float.
const EqSetting kEqSettings[] = {
    {{100, 400, 2500, 8000}, {0, 0, 0, 0}},       // flat, at the default frequencies
    {{100, 400, 2500, 8000}, {12, 0, 0, 0}},      // low shelf boost
    {{500, 400, 2500, 8000}, {-15, 0, 0, 0}},     // low shelf cut at its top frequency
    {{100, 1000, 2500, 8000}, {0, 15, 0, 0}},     // low-mid peak at full boost, narrowest
    {{100, 120, 2500, 8000}, {0, -9.5f, 0, 0}},   // low-mid dip at its bottom frequency
    {{100, 400, 9000, 8000}, {0, 0, 6, 0}},       // high-mid peak at its top frequency
    {{100, 400, 800, 8000}, {0, 0, -15, 0}},      // high-mid dip at full cut
    {{100, 400, 2500, 2500}, {0, 0, 0, 15}},      // high shelf boost at its bottom frequency
    {{100, 400, 2500, 18000}, {0, 0, 0, -12}},    // high shelf cut at its top frequency
    {{120, 350, 3200, 9000}, {4, -3, 2.5f, 5}},   // all four, as a player sets them
    {{500, 2000, 9000, 18000}, {15, 15, 15, 15}}, // every band at its top, full boost
    {{30, 120, 800, 2500}, {-15, -15, -15, -15}}, // every band at its bottom, full cut
};
const char* const kFreqIds[] = {"eqLowF", "eqLmF", "eqHmF", "eqHiF"};
const char* const kGainIds[] = {"eqLowG", "eqLmG", "eqHmG", "eqHiG"};

// |H(e^jw)| of one section in dB, from the coefficients the equaliser computed (a0 = 1).
double sectionDb(const tarvex::BiquadD& band, double hz)
{
    const auto z1 = std::polar(1.0, -2.0 * M_PI * hz / kCurveRate); // z^-1
    const auto h = (band.b0 + band.b1 * z1 + band.b2 * z1 * z1) / (1.0 + band.a1 * z1 + band.a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}

// The engine's equaliser with its bands set to the setting (no glide left), and its response at
// the frequencies where the page draws its curve: 20 Hz × 1000^(i / 160).
juce::var eqCase(const EqSetting& setting)
{
    tarvex::Equaliser eq;
    eq.prepare(kCurveRate);
    eq.setDirect(1.0f, setting.freqHz.data(), setting.gainDb.data());
    eq.glide(setting.freqHz.data(), setting.gainDb.data());

    auto* settings = new juce::DynamicObject();
    for (size_t i = 0; i < 4; ++i)
    {
        settings->setProperty(kFreqIds[i], setting.freqHz[i]);
        settings->setProperty(kGainIds[i], setting.gainDb[i]);
    }
    juce::Array<juce::var> points;
    for (int i = 0; i <= 160; ++i)
    {
        const double hz = 20.0 * std::pow(1000.0, i / 160.0);
        double db = 0.0;
        for (const auto& band : eq.eqBands)
            db += sectionDb(band, hz);
        points.add(juce::Array<juce::var>{hz, db});
    }
    auto* entry = new juce::DynamicObject();
    entry->setProperty("settings", settings);
    entry->setProperty("points", points);
    return entry;
}

juce::var facts()
{
    TarvexProcessor processor;
    auto* out = new juce::DynamicObject();
    const auto init = processor.getInitForUI();
    out->setProperty("init", init);
    out->setProperty("state", processor.getStateForUI());

    juce::Array<juce::var> numbers;
    for (int i = 0; i < init["presets"].size(); ++i)
        numbers.add(tarvex::pnum(i));
    out->setProperty("presetNumbers", numbers);

    juce::Array<juce::var> quarters;
    for (double q : tarvex::Arpeggiator::kRates)
        quarters.add(q);
    out->setProperty("arpStepQuarters", quarters);

    juce::Array<juce::var> eqCases;
    for (const auto& setting : kEqSettings)
        eqCases.add(eqCase(setting));
    out->setProperty("eqResponse", eqCases);
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: page_facts <output.json>\n", stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce; // the processor starts timers
    const auto text = juce::JSON::toString(facts(), false);
    return juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).replaceWithText(text) ? 0 : 1;
}

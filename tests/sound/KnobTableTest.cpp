/*
 * Compares the knob table with a full copy written out by hand, then checks the functions built on
 * it. Those turn a knob's range into a mapping from 0 to 1, read a knob's value out of a preset's
 * JSON, and copy a flat array of values into a Knobs snapshot. One index addresses the same knob
 * in the definitions, in the list of snapshot fields and in the flat array, so the order has to
 * agree in all three. Adding a knob therefore means adding a row here at the same position.
 */
#include "sound/KnobTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using tarvex::knobDefs;
using tarvex::Knobs;

namespace
{
// Text that is not valid JSON gives a void var and no exception, so a typing error in a test's
// JSON shows up only through the values read from it.
juce::var parse(const char* json)
{
    return juce::JSON::parse(juce::String::fromUTF8(json));
}

// Throws on an unknown id, so callers can use the reference unchecked and a mistyped id fails the
// test with a clear message.
const tarvex::KnobDef& knob(const char* id)
{
    for (const auto& k : knobDefs())
        if (juce::String(k.id) == id)
            return k;
    throw std::runtime_error(std::string("no knob ") + id);
}

// Host parameter IDs are saved in host projects: their order, spelling, paths and ranges are a contract.
struct Row
{
    const char* id;
    const char* path;
    const char* name;
    float min, max;
    bool log;
    float step, def;
    // A pointer to a member of Knobs. It names the field without needing an object, and
    // defaults.*row.field reads that field from a given snapshot.
    float Knobs::*field;
};
// A step of 0 means a continuous knob and a step of 1 whole numbers, used for switches and
// choices. Logarithmic rows need a minimum above 0, because their travel is measured in ratios.
// The volume has an empty path since presets do not store it.
const Row kTable[]{
    {"cutoff", "filter.cutoff", "Cutoff", 30, 16000, true, 0, 2000, &Knobs::cutoff},
    {"res", "filter.res", "Resonance", 0, 1, false, 0, 0.15f, &Knobs::res},
    {"env", "filter.env", "Filter Env", 0, 1, false, 0, 0.4f, &Knobs::env},
    {"fa", "fenv.a", "Filter Attack", 0.001f, 8, true, 0, 0.01f, &Knobs::fa},
    {"fd", "fenv.d", "Filter Decay", 0.01f, 8, true, 0, 0.6f, &Knobs::fd},
    {"a", "aenv.a", "Attack", 0.001f, 8, true, 0, 0.005f, &Knobs::a},
    {"d", "aenv.d", "Decay", 0.01f, 8, true, 0, 0.6f, &Knobs::d},
    {"s", "aenv.s", "Sustain", 0, 1, false, 0, 0.85f, &Knobs::s},
    {"r", "aenv.r", "Release", 0.01f, 10, true, 0, 0.4f, &Knobs::r},
    {"rate", "lfo.rate", "LFO Rate", 0.03f, 12, true, 0, 0.5f, &Knobs::rate},
    {"lfilt", "lfo.filter", "LFO > Filter", 0, 1, false, 0, 0, &Knobs::lfilt},
    {"lpitch", "lfo.toPitch", "LFO > Pitch", 0, 1200, false, 0, 0, &Knobs::lpitch},
    {"vib", "lfo.pitch", "Vibrato", 0, 40, false, 0, 0, &Knobs::vib},
    {"drive", "fx.drive", "Drive", 0, 1, false, 0, 0.12f, &Knobs::drive},
    {"chorus", "fx.chorus", "Chorus", 0, 1, false, 0, 0, &Knobs::chorus},
    {"delay", "fx.delay", "Delay", 0, 1, false, 0, 0, &Knobs::delay},
    {"reverb", "fx.reverb", "Reverb", 0, 1, false, 0, 0.2f, &Knobs::reverb},
    {"glide", "glide", "Glide", 0, 1, false, 0, 0, &Knobs::glide},
    {"vol", "", "Volume", 0, 1, false, 0, 0.72f, &Knobs::vol},
    {"arpOn", "arp.on", "Arp On", 0, 1, false, 1, 0, &Knobs::arpOn},
    {"arpMode", "arp.mode", "Arp Mode", 0, 4, false, 1, 0, &Knobs::arpMode},
    {"arpRate", "arp.rate", "Arp Rate", 0, 5, false, 1, 3, &Knobs::arpRate},
    {"arpOct", "arp.oct", "Arp Octaves", 1, 4, false, 1, 1, &Knobs::arpOct},
    {"arpGate", "arp.gate", "Arp Gate", 0.1f, 1, false, 0, 0.6f, &Knobs::arpGate},
    {"eqOn", "eq.on", "EQ On", 0, 1, false, 1, 0, &Knobs::eqOn},
    {"eqLowF", "eq.lowF", "EQ Low Freq", 30, 500, true, 0, 100, &Knobs::eqLowF},
    {"eqLowG", "eq.lowG", "EQ Low Gain", -15, 15, false, 0, 0, &Knobs::eqLowG},
    {"eqLmF", "eq.lmF", "EQ Lo-Mid Freq", 120, 2000, true, 0, 400, &Knobs::eqLmF},
    {"eqLmG", "eq.lmG", "EQ Lo-Mid Gain", -15, 15, false, 0, 0, &Knobs::eqLmG},
    {"eqHmF", "eq.hmF", "EQ Hi-Mid Freq", 800, 9000, true, 0, 2500, &Knobs::eqHmF},
    {"eqHmG", "eq.hmG", "EQ Hi-Mid Gain", -15, 15, false, 0, 0, &Knobs::eqHmG},
    {"eqHiF", "eq.hiF", "EQ High Freq", 2500, 18000, true, 0, 8000, &Knobs::eqHiF},
    {"eqHiG", "eq.hiG", "EQ High Gain", -15, 15, false, 0, 0, &Knobs::eqHiG},
};
} // namespace

TEST(KnobTable, OrderIdsPathsRangesAndSnapshotFields)
{
    const auto& defs = knobDefs();
    // The loop below indexes kTable by the size of defs, so the two must match before it starts.
    ASSERT_EQ(defs.size(), std::size(kTable));
    ASSERT_EQ((size_t) tarvex::kNumKnobs, std::size(kTable));
    // A new snapshot must already hold each knob's default, so that code using it before any value
    // is filled in sees the same settings as the table.
    const Knobs defaults;
    for (size_t i = 0; i < defs.size(); ++i)
    {
        const auto& d = defs[i];
        const auto& row = kTable[i];
        // Compares characters; EXPECT_EQ on two const char* would compare the addresses.
        EXPECT_STREQ(d.id, row.id) << i;
        EXPECT_STREQ(d.path, row.path) << row.id;
        EXPECT_STREQ(d.name, row.name) << row.id;
        EXPECT_EQ(d.min, row.min) << row.id;
        EXPECT_EQ(d.max, row.max) << row.id;
        EXPECT_EQ(d.logScale, row.log) << row.id;
        EXPECT_EQ(d.step, row.step) << row.id;
        EXPECT_EQ(d.defaultValue, row.def) << row.id;
        // The field list runs parallel to the definitions. An entry in the wrong place would tie a
        // knob to another knob's field.
        EXPECT_EQ(tarvex::kKnobFields[i], row.field) << row.id;
        EXPECT_EQ(defaults.*row.field, row.def) << row.id;
    }
    // These four members are not knobs and have no row in the table, so their starting values are
    // checked separately.
    EXPECT_FALSE(defaults.mono);
    EXPECT_EQ(defaults.bpm, 120.0);
    EXPECT_EQ(defaults.ppq, 0.0);
    EXPECT_FALSE(defaults.playing);
}

TEST(KnobTable, ExtraSettings)
{
    struct Extra
    {
        const char* id;
        const char* name;
        float min, max, def, step;
    };
    // Here the default comes before the step, the other way round from kTable. The split point's
    // 60, 1 therefore means a default of 60 in steps of 1.
    const Extra expected[]{
        {"layerMode", "Layer Mode", 0, 2, 0, 1},       {"splitNote", "Split Point", 24, 96, 60, 1},
        {"bVol", "Sound B Volume", 0, 1, 0.8f, 0},     {"bOct", "Sound B Octave", -2, 2, 0, 1},
        {"atAmt", "Aftertouch Amount", 0, 1, 0.6f, 0}, {"pcOn", "Program Change", 0, 1, 1, 1},
    };
    const auto& extras = tarvex::extraDefs();
    ASSERT_EQ(extras.size(), std::size(expected));
    for (size_t i = 0; i < extras.size(); ++i)
    {
        EXPECT_STREQ(extras[i].id, expected[i].id);
        EXPECT_STREQ(extras[i].name, expected[i].name);
        EXPECT_EQ(extras[i].min, expected[i].min) << expected[i].id;
        EXPECT_EQ(extras[i].max, expected[i].max) << expected[i].id;
        EXPECT_EQ(extras[i].defaultValue, expected[i].def) << expected[i].id;
        EXPECT_EQ(extras[i].step, expected[i].step) << expected[i].id;
    }
}

TEST(KnobTable, LogKnobsMapGeometrically)
{
    for (const auto& k : knobDefs())
    {
        if (! k.logScale)
            continue;
        const auto range = tarvex::makeRange(k);
        // The geometric mean lies as many times above the minimum as the maximum lies above it, so
        // a logarithmic knob must show it at half travel. For the cutoff the whole range is a
        // ratio of about 533, and each quarter of the travel multiplies by about 4.8.
        const float mid = std::sqrt(k.min * k.max);
        // The tolerance grows with the value, because the limits run from 0.001 to 18000 and one
        // fixed tolerance could not suit both ends.
        EXPECT_NEAR(range.convertFrom0to1(0.0f), k.min, 1e-6f * k.min) << k.id;
        EXPECT_NEAR(range.convertFrom0to1(1.0f), k.max, 1e-6f * k.max) << k.id;
        EXPECT_NEAR(range.convertFrom0to1(0.5f), mid, 1e-5f * mid) << k.id;
        EXPECT_NEAR(range.convertTo0to1(mid), 0.5f, 1e-5f) << k.id;
        // Each quarter of the knob's travel covers the same frequency or time ratio.
        EXPECT_NEAR(range.convertFrom0to1(0.75f) / range.convertFrom0to1(0.5f), range.convertFrom0to1(0.25f) / k.min,
                    1e-4f)
            << k.id;
        // Values beyond either end must stop at 0 or 1 and not run past them.
        EXPECT_EQ(range.convertTo0to1(k.min * 0.5f), 0.0f) << k.id;
        EXPECT_EQ(range.convertTo0to1(k.max * 2.0f), 1.0f) << k.id;
        // A continuous range: values between neighbouring floats are not snapped.
        EXPECT_EQ(range.snapToLegalValue(mid), mid) << k.id;
    }

    const auto cutoff = tarvex::makeRange(knob("cutoff"));
    // The square root of 30 * 16000 is about 692.8.
    EXPECT_NEAR(cutoff.convertFrom0to1(0.5f), 692.8f, 0.1f);
    const auto release = tarvex::makeRange(knob("r"));
    // The square root of 0.01 * 10 is about 0.316. Below, 0.005 is under the minimum of 0.01 and
    // so maps to exactly 0.
    EXPECT_NEAR(release.convertFrom0to1(0.5f), 0.316f, 0.001f);
    EXPECT_EQ(release.convertTo0to1(0.005f), 0.0f);
}

TEST(KnobTable, LinearKnobsSnapToTheirStep)
{
    // With a step of 1 the value goes to the nearest whole number, so 2.4 becomes 2 and 2.6
    // becomes 3. With a step of 0 it has to come back as it went in, like 0.437.
    const struct
    {
        const char* id;
        float in, snapped;
    } cases[]{
        {"arpMode", 2.4f, 2.0f}, {"arpMode", 2.6f, 3.0f}, {"arpOct", 3.7f, 4.0f},
        {"eqOn", 0.4f, 0.0f},    {"res", 0.437f, 0.437f}, {"eqLowG", -7.3f, -7.3f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(tarvex::makeRange(knob(c.id)).snapToLegalValue(c.in), c.snapped) << c.id << " " << c.in;

    const auto gain = tarvex::makeRange(knob("eqLowG"));
    // Half of the 30 wide range above -15 is 0. In the other direction, 7.5 is 22.5 above the
    // minimum, and 22.5 / 30 gives 0.75.
    EXPECT_FLOAT_EQ(gain.convertFrom0to1(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(gain.convertTo0to1(7.5f), 0.75f);
}

TEST(KnobTable, ValueFromPatchReadsTheStoredValue)
{
    const juce::var preset = parse(R"({"filter": {"cutoff": 20000, "res": null, "env": "0.5", "key": 0.2},
        "arp": {"on": true, "mode": false, "rate": "fast"}, "glide": 0.25, "vol": 0.1,
        "fenv": 5, "aenv": [0.1, 0.2], "eq": {"lowF": {"x": 1}}})");
    // Two outcomes must be kept apart. A value that is absent or null, or whose group is no
    // object, gives the knob's default; a value that is present but not a number gives 0. So the
    // rate "fast" reads as 0 although that knob's default is 3.
    const struct
    {
        const char* id;
        float expected;
    } cases[]{
        {"cutoff", 20000.0f},                                       // not clamped here
        {"res", 0.15f},                                             // null counts as missing
        {"env", 0.5f},                                              // text read as a number
        {"arpOn", 1.0f},      {"arpMode", 0.0f}, {"arpRate", 0.0f}, // text without a number
        {"glide", 0.25f},                                           // a top-level path
        {"vol", 0.72f},                                             // presets never carry the volume
        {"fa", 0.01f},                                              // group is a number
        {"a", 0.005f},                                              // group is an array
        {"eqLowF", 0.0f},                                           // an object where a number belongs reads as 0
        {"chorus", 0.0f},                                           // missing group
        {"rate", 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvex::knobValueFromPatch(knob(c.id), preset), c.expected) << c.id;

    // A preset that is no object at all behaves like an empty one: every knob falls back to its
    // default.
    for (const juce::var& notObject : {juce::var(), juce::var(4), parse("[1]")})
        for (const auto& k : knobDefs())
            EXPECT_EQ(tarvex::knobValueFromPatch(k, notObject), k.defaultValue) << k.id;
}

TEST(KnobTable, FillKnobsChangesExactlyTheKnobFields)
{
    // The values run from 100 to 132, all different, so two swapped fields would show. Many lie
    // outside their knob's range, such as 101 for the resonance, so this also requires that values
    // are copied without clamping.
    std::array<float, tarvex::kNumKnobs> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 100.0f + (float) i;

    Knobs k;
    // The members that are not knobs get values other than their defaults first; otherwise a reset
    // of the whole snapshot would go unnoticed.
    k.mono = true;
    k.bpm = 93.5;
    k.ppq = 17.25;
    k.playing = true;
    // Only a pointer is passed and no length, so the array must hold kNumKnobs values in table
    // order.
    tarvex::fillKnobs(k, values.data());

    for (size_t i = 0; i < std::size(kTable); ++i)
        EXPECT_EQ(k.*kTable[i].field, values[i]) << kTable[i].id;
    EXPECT_TRUE(k.mono);
    EXPECT_EQ(k.bpm, 93.5);
    EXPECT_EQ(k.ppq, 17.25);
    EXPECT_TRUE(k.playing);
}

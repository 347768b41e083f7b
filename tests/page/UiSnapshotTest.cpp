// The payloads the panel is drawn from: "init" with the whole factory library, "state" with its
// keys, the edited rule and the learn map, the "keys" list and the "scope" trace.

#include "MemoriesTestKit.h"
#include "page/UiSnapshots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace
{
using tarvex::kScopePoints;
using tarvex::kScopeRingSize;

// Returns the property names in the order they were set, which is also the order the JSON text
// lists them. StringArray compares element by element, so a test using this fails on a reordered
// key as well as on a missing or extra one. A value that is no object gives an empty list.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add(property.name.toString());
    return keys;
}

// Builds the table of learnable ids in the order that learn targets and controller entries count
// by: the 33 knobs take 0 to 32, then "bVol" is 33 and "atAmt" 34. Adding a knob moves the last
// two, and the numbers written out in the learn test must move with them.
std::vector<juce::String> learnIds()
{
    std::vector<juce::String> ids;
    for (const auto& knob : tarvex::knobDefs())
        ids.push_back(knob.id);
    ids.push_back("bVol");
    ids.push_back("atAmt");
    return ids;
}

// Searches the knob table by id and gives -1 for an unknown one. Callers in these tests cast the
// result straight to size_t and index with it, so they must pass an id that exists.
int knobIndex(const char* id)
{
    const auto& knobs = tarvex::knobDefs();
    for (size_t j = 0; j < knobs.size(); ++j)
        if (juce::String(knobs[j].id) == id)
            return (int) j;
    return -1;
}

// Reads the presets from the source tree, through a path fixed when the test is built, so the test
// needs no installed resources.
tarvex::Library factoryLibrary()
{
    tarvex::Library library;
    library.load(juce::File(ALVERIQ_SOURCE_DIR).getChildFile("resources/presets.json").loadFileAsString());
    return library;
}

// ---------------------------------------------------------------------------------------------

TEST(InitForUI, DescribesTheWholeFactoryLibraryAndEveryControl)
{
    const auto library = factoryLibrary();
    const auto init = tarvex::makeInitForUI(library);

    EXPECT_EQ(keysOf(init), juce::StringArray({"banks", "presets", "knobs"}));

    // The pointer and the size are asserted, not merely expected: the loops below index both this
    // array and the library's own list, and must not run when either is shorter.
    const auto* banks = init["banks"].getArray();
    ASSERT_NE(banks, nullptr);
    ASSERT_EQ(banks->size(), 20);
    for (int b = 0; b < banks->size(); ++b)
    {
        EXPECT_EQ(keysOf((*banks)[b]), juce::StringArray({"name", "color"}));
        EXPECT_EQ((*banks)[b]["name"].toString(), library.banks[(size_t) b].name);
        // regex_match has to match the whole string, so a short form such as three hex digits, or
        // trailing text, is refused.
        EXPECT_TRUE(std::regex_match((*banks)[b]["color"].toString().toStdString(), std::regex("#[0-9a-fA-F]{6}")))
            << (*banks)[b]["color"].toString();
    }

    const auto* presets = init["presets"].getArray();
    ASSERT_NE(presets, nullptr);
    ASSERT_EQ(presets->size(), 160);
    for (int i = 0; i < presets->size(); ++i)
    {
        const auto& p = (*presets)[i];
        EXPECT_EQ(keysOf(p), juce::StringArray({"name", "ref", "bank"}));
        EXPECT_EQ(p["name"].toString(), library.presets[(size_t) i].name);
        EXPECT_EQ(p["ref"].toString(), library.presets[(size_t) i].ref);
        // Eight presets to a bank, in bank order.
        EXPECT_EQ((int) p["bank"], i / 8) << i;
        // The cast to int above would also accept a double or a numeric string; this pins the type
        // that goes out in the JSON.
        EXPECT_TRUE(p["bank"].isInt());
    }
    // Index 27 is 3 * 8 + 3, the fourth preset of the fourth bank. The processor's tests expect
    // the same index as sound B of a fresh instrument.
    EXPECT_EQ((*presets)[27]["name"].toString(), "Warm Pad");

    const auto* knobs = init["knobs"].getArray();
    ASSERT_NE(knobs, nullptr);
    // 33 knobs followed by 6 extra settings, in one list.
    ASSERT_EQ(knobs->size(), 39);
    const auto& defs = tarvex::knobDefs();
    const auto& extras = tarvex::extraDefs();
    for (int j = 0; j < knobs->size(); ++j)
    {
        const auto& k = (*knobs)[j];
        EXPECT_EQ(keysOf(k), juce::StringArray({"id", "min", "max", "log", "def"}));
        // The first defs.size() entries come from the knob table and the rest from the extras, so
        // entry j maps to extras[j - defs.size()]: entry 33 is extras[0], "layerMode", and entry
        // 38 is extras[5], "pcOn".
        const bool isKnob = j < (int) defs.size();
        const auto& id = isKnob ? defs[(size_t) j].id : extras[(size_t) j - defs.size()].id;
        EXPECT_EQ(k["id"].toString(), id);
        // Limits and defaults are floats widened to double, which is exact, so plain equality
        // holds without a tolerance.
        EXPECT_EQ((double) k["min"],
                  isKnob ? (double) defs[(size_t) j].min : (double) extras[(size_t) j - defs.size()].min);
        EXPECT_EQ((double) k["max"],
                  isKnob ? (double) defs[(size_t) j].max : (double) extras[(size_t) j - defs.size()].max);
        EXPECT_EQ((double) k["def"], isKnob ? (double) defs[(size_t) j].defaultValue
                                            : (double) extras[(size_t) j - defs.size()].defaultValue);
        EXPECT_TRUE(k["log"].isBool());
        // Only knobs carry a log flag; every extra setting must report false.
        EXPECT_EQ((bool) k["log"], isKnob && defs[(size_t) j].logScale) << id;
    }
    EXPECT_EQ((*knobs)[0]["id"].toString(), "cutoff");
    EXPECT_TRUE((bool) (*knobs)[0]["log"]);
    EXPECT_EQ((*knobs)[33]["id"].toString(), "layerMode");
    EXPECT_EQ((*knobs)[38]["id"].toString(), "pcOn");
}

TEST(InitForUI, AnEmptyLibraryStillListsTheControls)
{
    tarvex::Library empty;
    // Text that does not parse leaves the library without banks or presets. The payload must still
    // hold empty arrays there, not void values, while the controls come from the fixed tables and
    // do not depend on the library.
    empty.load("not json");
    const auto init = tarvex::makeInitForUI(empty);
    ASSERT_NE(init["banks"].getArray(), nullptr);
    EXPECT_EQ(init["banks"].getArray()->size(), 0);
    EXPECT_EQ(init["presets"].getArray()->size(), 0);
    EXPECT_EQ(init["knobs"].getArray()->size(), 39);
}

// ---------------------------------------------------------------------------------------------

class StateForUI : public testing::Test
{
protected:
    // Sets up the inputs as if the tiny library's first preset had just been loaded. Knob values
    // are read out of the same merged patch that serves as the base, so nothing counts as edited
    // until a test changes an input. gtest builds a new fixture for each test, so changes do not
    // carry over.
    StateForUI()
    {
        library.load(kTinyLibrary);
        in.presetIdx = 0;
        in.curNum = "A1";
        in.curName = library.presets[0].name;
        in.curRef = library.presets[0].ref;
        // The preset's data is merged with the library's defaults, so knobs the preset leaves out
        // still have a base value to be compared with.
        in.baseVar = tarvex::mergePreset(library.def, library.presets[0].data);
        for (size_t j = 0; j < tarvex::knobDefs().size(); ++j)
            in.knobValues[j] = tarvex::knobValueFromPatch(tarvex::knobDefs()[j], in.baseVar);
        for (size_t j = 0; j < tarvex::extraDefs().size(); ++j)
            in.extraValues[j] = tarvex::extraDefs()[j].defaultValue;
        in.presetBIdx = 1;
    }

    juce::var state() const { return tarvex::makeStateForUI(in, library, ids); }
    // Hands out a reference into the inputs, so a test can assign to a knob by id and see it in
    // the next state() call.
    float& knob(const char* id) { return in.knobValues[(size_t) knobIndex(id)]; }

    tarvex::Library library;
    // Learn targets and controller entries are positions in this list, so its order matters as
    // much as its content.
    std::vector<juce::String> ids = learnIds();
    tarvex::UiStateInputs in;
};

TEST_F(StateForUI, KeysComeInProtocolOrderWithTheFileNoticesLast)
{
    const auto s = state();
    EXPECT_EQ(keysOf(s),
              juce::StringArray({"presetIdx",  "memIdx",     "cur",     "values", "base",       "bIdx",     "bName",
                                 "learn",      "splitLearn", "midiMap", "edited", "mono",       "hold",     "mod",
                                 "expression", "tuning",     "scales",  "slots",  "memUnsaved", "keptAside"}));
    EXPECT_EQ(keysOf(s["cur"]), juce::StringArray({"num", "name", "ref", "bank"}));

    juce::StringArray valueIds;
    for (const auto& knob : tarvex::knobDefs())
        valueIds.add(knob.id);
    // Copied before the extras are appended: "values" covers knobs and extras, while "base" covers
    // knobs alone, as the extras do not belong to a stored sound.
    juce::StringArray baseIds = valueIds;
    for (const auto& extra : tarvex::extraDefs())
        valueIds.add(extra.id);
    EXPECT_EQ(keysOf(s["values"]), valueIds);
    EXPECT_EQ(keysOf(s["base"]), baseIds);
}

TEST_F(StateForUI, ShowsTheSoundAsItIs)
{
    in.memIdx = -1;
    in.curBank = 0;
    // 0.5, 48 and 0.25 are exact in float, so the checks below can compare them as doubles with no
    // tolerance.
    knob("vol") = 0.5f;
    // Position 1 among the extras is "splitNote", as the check on "values" below shows.
    in.extraValues[1] = 48.0f;
    in.monoValue = 1.0f;
    in.sustainShown = true;
    in.modShown = 0.25f;
    in.splitLearnArmed = true;
    const auto s = state();

    EXPECT_EQ((int) s["presetIdx"], 0);
    EXPECT_EQ((int) s["memIdx"], -1);
    EXPECT_EQ(s["cur"]["num"].toString(), "A1");
    EXPECT_EQ(s["cur"]["name"].toString(), "First");
    EXPECT_EQ(s["cur"]["ref"].toString(), "first ref");
    EXPECT_EQ((int) s["cur"]["bank"], 0);
    EXPECT_EQ((double) s["values"]["cutoff"], 900.0);
    EXPECT_EQ((double) s["values"]["vol"], 0.5);
    EXPECT_EQ((double) s["values"]["splitNote"], 48.0);
    EXPECT_EQ((double) s["base"]["cutoff"], 900.0);
    EXPECT_EQ((double) s["base"]["vol"], (double) 0.72f); // not part of a sound: its default
    EXPECT_EQ((int) s["bIdx"], 1);
    EXPECT_EQ(s["bName"].toString(), "Warm Pad");
    EXPECT_TRUE((bool) s["mono"]);
    EXPECT_TRUE((bool) s["hold"]);
    EXPECT_EQ((double) s["mod"], 0.25);
    EXPECT_TRUE((bool) s["splitLearn"]);
    // A void value also turns into an empty string, so the type is checked separately: with no
    // learn pending the key must still hold a string.
    EXPECT_TRUE(s["learn"].isString());
    EXPECT_EQ(s["learn"].toString(), "");
    EXPECT_FALSE((bool) s["memUnsaved"]);

    // An index on either side of the library's range gives an empty name instead of reading past
    // the presets.
    in.presetBIdx = -1;
    EXPECT_EQ(state()["bName"].toString(), "");
    in.presetBIdx = 2; // beyond this library
    EXPECT_EQ(state()["bName"].toString(), "");
}

TEST_F(StateForUI, EditedFollowsKnobsWithPresetPathsAndMono)
{
    struct Case
    {
        const char* what;
        std::function<void(tarvex::UiStateInputs&)> change;
        bool edited;
    };
    const auto at = [](const char* id) { return (size_t) knobIndex(id); };
    // The pairs bracket the tolerance from both sides. Cutoff is stored as 900, where one part in
    // ten thousand is 0.09: 0.02 % adds 0.18 and counts as an edit, 0.005 % adds 0.045 and does
    // not. Resonance lies below 1, where the tolerance stays at 0.0001 instead of shrinking with
    // the value.
    const Case cases[] = {
        {"as stored", [](auto&) {}, false},
        {"cutoff up by 0.02 %", [&](auto& i) { i.knobValues[at("cutoff")] *= 1.0002f; }, true},
        {"cutoff up by 0.005 %", [&](auto& i) { i.knobValues[at("cutoff")] *= 1.00005f; }, false},
        {"resonance +0.0002 (tolerance 0.0001 below 1)", [&](auto& i) { i.knobValues[at("res")] += 0.0002f; }, true},
        {"resonance +0.00005", [&](auto& i) { i.knobValues[at("res")] += 0.00005f; }, false},
        {"arpeggiator on", [&](auto& i) { i.knobValues[at("arpOn")] = 1.0f; }, true},
        {"volume", [&](auto& i) { i.knobValues[at("vol")] = 0.1f; }, false},
        {"layer mode and sound B", [](auto& i) { i.extraValues = {2.0f, 40.0f, 0.1f, 2.0f, 0.0f, 0.0f}; }, false},
        {"mono on", [](auto& i) { i.monoValue = 1.0f; }, true},
        {"mono at 0.5 is off", [](auto& i) { i.monoValue = 0.5f; }, false},
    };
    // Each case starts again from this copy, so one change cannot hide or cause the result of the
    // next. The copy is shallow for baseVar: both refer to the same object, which is fine as long
    // as the cases change only plain fields.
    const auto stored = in;
    for (const auto& c : cases)
    {
        in = stored;
        c.change(in);
        const auto s = state();
        EXPECT_TRUE(s["edited"].isBool()) << c.what;
        EXPECT_EQ((bool) s["edited"], c.edited) << c.what;
    }

    // A base whose mono is on: mono off is the edit.
    in = stored;
    // This writes into the object that `stored` shares, so restoring from `stored` afterwards
    // would keep mono on. It has to stay after the table of cases.
    in.baseVar.getDynamicObject()->setProperty("mono", true);
    EXPECT_TRUE((bool) state()["edited"]);
    in.monoValue = 1.0f;
    EXPECT_FALSE((bool) state()["edited"]);
}

TEST_F(StateForUI, LearnAndMidiMapNameOnlyLearnableTargets)
{
    // Targets count from 0 and -1 means none. With 35 learnable ids, 34 is the last valid target
    // and 35 must read as none.
    in.learnTarget = 0;
    EXPECT_EQ(state()["learn"].toString(), "cutoff");
    in.learnTarget = 34;
    EXPECT_EQ(state()["learn"].toString(), "atAmt");
    in.learnTarget = 35;
    EXPECT_EQ(state()["learn"].toString(), "");
    in.learnTarget = -1;
    EXPECT_EQ(state()["learn"].toString(), "");

    EXPECT_EQ(juce::JSON::toString(state()["midiMap"], true), "[]");

    // Controller entries hold the id's position plus one, unlike learnTarget: 1 is position 0,
    // "cutoff", and 34 is position 33, "bVol". The last valid entry is therefore 35, and 36 and
    // negative values must be left out of the list.
    in.ccMap[74] = 1;  // cutoff
    in.ccMap[7] = 34;  // bVol
    in.ccMap[20] = 36; // beyond the learnable ids
    in.ccMap[21] = -4;
    // The result is ordered by controller number, not by the order of assignment: 7 comes before
    // 74 although it was set later.
    const auto map = state()["midiMap"];
    EXPECT_EQ(juce::JSON::toString(map, true), R"([{"cc": 7, "id": "bVol"}, {"cc": 74, "id": "cutoff"}])");
}

TEST_F(StateForUI, SlotsCopyNameAndBankOrAreNull)
{
    // Only the name and the bank may reach the panel; "ref", "src" and the patch in "p" are
    // dropped.
    in.slots[0] = juce::JSON::parse(R"({"name": "Warm Pad", "ref": "pad ref", "bank": 0, "src": 1, "p": {}})");
    // A missing bank becomes null while the slot itself stays filled. A slot holding something
    // other than an object, like the next two, becomes null as a whole, the same as slot 1, which
    // is never set.
    in.slots[2] = juce::JSON::parse(R"({"name": "Only a name"})");
    in.slots[3] = "not an object";
    in.slots[4] = juce::JSON::parse("[1, 2]");
    in.memUnsaved = true;
    in.filesKeptAside = 2;
    const auto s = state();

    ASSERT_NE(s["slots"].getArray(), nullptr);
    EXPECT_EQ(
        juce::JSON::toString(s["slots"], true),
        R"([{"name": "Warm Pad", "bank": 0}, null, {"name": "Only a name", "bank": null}, null, null, null, null, null, null, null])");
    EXPECT_TRUE((bool) s["memUnsaved"]);
    EXPECT_EQ((int) s["keptAside"], 2);
}

TEST_F(StateForUI, AFreshSnapshotEachCall)
{
    // Objects inside a var are shared by reference, so writing into this result would show up in
    // later calls if any part of it were cached or taken from the inputs.
    auto first = state();
    first["cur"].getDynamicObject()->setProperty("name", "changed");
    first["values"].getDynamicObject()->setProperty("cutoff", 1.0);
    EXPECT_EQ(state()["cur"]["name"].toString(), "First");
    EXPECT_EQ((double) state()["values"]["cutoff"], 900.0);
    EXPECT_EQ(juce::JSON::toString(state(), true), juce::JSON::toString(state(), true));
}

// ---------------------------------------------------------------------------------------------

std::vector<double> points(const juce::var& trace)
{
    // Anything but an array gives an empty vector, which the callers' size checks then report.
    std::vector<double> result;
    if (auto* list = trace.getArray())
        for (const auto& v : *list)
            result.push_back((double) v);
    return result;
}

// Repeats the rounding expected of the trace: scale and round in float, then divide in double.
// 0.6789f becomes 679 and then the double nearest to 0.679. Dividing in float would give a
// slightly different value and break the exact comparisons.
double round3(float x)
{
    return (double) std::round(x * 1000.0f) / 1000.0;
}

TEST(ScopeTrace, ASteadyToneIsDrawnFromTheSamePhaseEveryTick)
{
    // 64-sample period: the ring holds whole periods, and every rising zero crossing falls on a
    // sample whose value is exactly 0 (the sample before is negative).
    constexpr int kPeriod = 64;
    std::vector<float> ring(kScopeRingSize);
    // Shifts the wave so that its crossings do not fall on multiples of the period in the ring.
    // The ring size is added before subtracting the offset to keep the operand of % from going
    // negative.
    const int phaseOffset = 23;
    for (int k = 0; k < kScopeRingSize; ++k)
        ring[(size_t) k] = 0.8f * (float) std::sin(2.0 * juce::MathConstants<double>::pi *
                                                   (double) ((k + kScopeRingSize - phaseOffset) % kPeriod) / kPeriod);

    // The write positions include the start of the ring and places at different phases of the
    // wave, yet the trace must come out identical for each of them.
    for (int w : {0, 1, 17, 1000, 2599, 4095})
    {
        const auto trace = points(tarvex::makeScopeTrace(ring.data(), w));
        ASSERT_EQ(trace.size(), (size_t) kScopePoints) << w;
        // Point j lies 4j samples after the crossing.
        for (int j = 0; j < kScopePoints; ++j)
            ASSERT_EQ(trace[(size_t) j], round3(0.8f * (float) std::sin(2.0 * juce::MathConstants<double>::pi *
                                                                        (4 * j % kPeriod) / kPeriod)))
                << "write " << w << " point " << j;
    }
}

TEST(ScopeTrace, TheCrossingIsLookedForInItsWindowOnly)
{
    // Values tell their own distance from the write position: −(r + 1)/1000 before the step,
    // +(r + 1)/1000 from it on, so the first point names the start.
    struct Case
    {
        // Distances count forwards from the write position, so 0 is the sample stored there and
        // larger numbers are further round the ring.
        int step;  // distance of the only rising crossing from the write position
        int start; // expected distance of the first point
    };
    // The search covers distances 1497 to 2695. The cases sit on both edges and one step outside
    // each, so a bound that is off by one shows up. From the last start, point 349 lies at 2695 +
    // 4 * 349 = 4091.
    const Case cases[] = {
        {1496, 1496},               // before the window: no crossing found, default start
        {1497, 1497},               // first candidate
        {2000, 2000}, {2695, 2695}, // last candidate
        {2696, 1496},               // past the window
    };
    // The second write position makes the pattern wrap past the end of the ring, so the search and
    // the drawing must both wrap their indices.
    for (const int w : {0, 3000})
        for (const auto& c : cases)
        {
            std::vector<float> ring(kScopeRingSize);
            // Going round from the last sample to the first falls from plus to minus, so the step
            // is the only rising crossing. All values are whole thousandths and survive the
            // rounding to three decimals: distance 1497 holds 1.498, and 1.498 * 1000 - 1 gives
            // 1497 back. The checks take the absolute value because a default start before the
            // step reads a negative sample.
            for (int r = 0; r < kScopeRingSize; ++r)
                ring[(size_t) ((w + r) % kScopeRingSize)] = (r < c.step ? -1.0f : 1.0f) * (float) (r + 1) / 1000.0f;
            const auto trace = points(tarvex::makeScopeTrace(ring.data(), w));
            ASSERT_EQ(trace.size(), (size_t) kScopePoints);
            EXPECT_NEAR(std::abs(trace[0]) * 1000.0 - 1.0, c.start, 1.0e-6) << "step " << c.step << " write " << w;
            // Every fourth sample from there, wrapping round the ring.
            EXPECT_NEAR(std::abs(trace[349]) * 1000.0 - 1.0, (c.start + 4 * 349) % kScopeRingSize, 1.0e-6);
        }
}

TEST(ScopeTrace, SilenceAndDcStillGiveAFullTraceFromTheDefaultStart)
{
    // A constant level has no crossing, and its trace looks the same from any start. These cases
    // prove the length and the values; the ramp below proves where the default start is.
    for (const float level : {0.0f, 0.25f, -0.5f})
    {
        const std::vector<float> ring(kScopeRingSize, level);
        const auto trace = points(tarvex::makeScopeTrace(ring.data(), 777));
        ASSERT_EQ(trace.size(), (size_t) kScopePoints);
        for (const double v : trace)
            ASSERT_EQ(v, (double) level);
    }

    // A rising ramp that never crosses zero: points start 1496 samples after the write position.
    std::vector<float> ring(kScopeRingSize);
    // Every value is above zero, and the drop at the end of the ring stays above zero too, so no
    // crossing exists wherever the search looks.
    for (int k = 0; k < kScopeRingSize; ++k)
        ring[(size_t) k] = (float) (k + 1) / 1000.0f;
    // Chosen high so that the start, 3500 + 1496 = 4996, is reduced by the ring size before the
    // read.
    const int w = 3500;
    const auto trace = points(tarvex::makeScopeTrace(ring.data(), w));
    EXPECT_DOUBLE_EQ(trace[0], round3(ring[(size_t) ((w + 1496) % kScopeRingSize)]));
    EXPECT_DOUBLE_EQ(trace[100], round3(ring[(size_t) ((w + 1496 + 400) % kScopeRingSize)]));
}

TEST(ScopeTrace, ValuesCarryAtMostThreeDecimals)
{
    struct Case
    {
        float sample;
        double shown;
    };
    // Covers rounding in both directions and for both signs, and 1.5 and -1.25 show that levels
    // beyond full scale are not clipped. -0.0004 may round to negative zero, which compares equal
    // to 0.0.
    const Case cases[] = {{0.1234f, 0.123}, {-0.9876f, -0.988}, {0.0004f, 0.0}, {-0.0004f, 0.0},
                          {1.5f, 1.5},      {0.6789f, 0.679},   {-1.25f, -1.25}};
    for (const auto& c : cases)
    {
        // With the same sample everywhere, the first point shows the rounding alone, whatever
        // start is picked.
        const std::vector<float> ring(kScopeRingSize, c.sample);
        const auto trace = tarvex::makeScopeTrace(ring.data(), 0);
        EXPECT_EQ((double) trace[0], c.shown) << c.sample;
    }

    std::vector<float> noise(kScopeRingSize);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random(7);
    for (auto& x : noise)
        x = random.nextFloat() * 2.0f - 1.0f;
    for (const double v : points(tarvex::makeScopeTrace(noise.data(), 123)))
    {
        // The nearest double to a whole number of thousandths.
        const double milli = std::round(v * 1000.0);
        // Exact on purpose: 0.679 passes, but the float 0.679f widened to double differs in its
        // later digits and would be written out with a long tail.
        ASSERT_EQ(v, milli / 1000.0) << v;
    }
}

TEST(KeysList, ListsSoundingNotesInAscendingOrder)
{
    bool keys[128] = {};
    EXPECT_EQ(juce::JSON::toString(tarvex::makeKeysList(keys), true), "[]");
    // Set out of order and including both ends of the range, so the ascending result must come
    // from scanning the flags from 0 to 127.
    keys[127] = keys[60] = keys[0] = keys[64] = true;
    const auto list = tarvex::makeKeysList(keys);
    EXPECT_EQ(juce::JSON::toString(list, true), "[0, 60, 64, 127]");
    // The JSON text is checked above; this makes sure the entries are integers and not the flags
    // themselves.
    EXPECT_TRUE(list[0].isInt());
}
} // namespace

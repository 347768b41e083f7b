/*
 * Checks how a JSON sound preset is compiled into a Patch and its layers: defaults, key mapping,
 * limits, text matching, nulls, table sharing and malformed input. Cases are written as JSON text
 * that small helpers parse and hand to makePatch, so parsing and compiling are exercised together.
 * Rows of member pointers tie a label or key to a field, which lets one loop check many fields and
 * lets the default checks and the key-mapping check share a table. Tables come from the
 * process-wide WaveCache, so tests compare table pointers, not samples, to prove sharing.
 */
#include "sound/PatchCompiler.h"
#include "sound/WaveTable.h"

#include <gtest/gtest.h>

#include <cmath>

using tarvex::getF;
using tarvex::Layer;
using tarvex::makePatch;
using tarvex::Patch;

namespace
{
// Text that does not parse comes back as a void var instead of raising an error. A typo in a
// fixture therefore looks like an empty preset, and a test that expects defaults would still pass
// with it.
juce::var parse(const juce::String& json)
{
    return juce::JSON::parse(json);
}

tarvex::PatchPtr compile(const juce::String& json)
{
    return makePatch(parse(json));
}

// The one layer of {"layers": [<layerJson>]}.
Layer compileLayer(const juce::String& layerJson)
{
    const auto p = compile("{\"layers\": [" + layerJson + "]}");
    // ASSERT_EQ cannot be used here because it returns without a value, and this function must
    // return a Layer. The test runs on after a wrong count, so the next line guards the access to
    // element 0. The layer is returned by value, since the patch may be freed when p goes out of
    // scope.
    EXPECT_EQ(p->layers.size(), 1u) << layerJson;
    return p->layers.empty() ? Layer() : p->layers[0];
}

// The documented defaults of every patch and layer field (not read from Patch.h).
struct FloatDefault
{
    // Used only in failure messages. It is the name of the field and not always the JSON key:
    // keyTrack is set by "key" inside "filter", and velSens by "vel".
    const char* name;
    // A pointer to member, so that one loop can read a different field for each row with p.*field.
    float Patch::*field;
    float value;
};
// A float field added to Patch is checked only once it has a row here. The fields that are not
// floats are checked one by one in expectDefaultPatch.
const FloatDefault kPatchFloatDefaults[]{
    {"gain", &Patch::gain, 1.0f},
    {"keyTrack", &Patch::keyTrack, 0.5f},
    {"filterSustain", &Patch::filterSustain, 0.4f},
    {"filterRelease", &Patch::filterRelease, 0.5f},
    {"lfoDelay", &Patch::lfoDelay, 0.0f},
    {"lfoAmp", &Patch::lfoAmp, 0.0f},
    {"delayTime", &Patch::delayTime, 0.375f},
    {"delayFeedback", &Patch::delayFeedback, 0.35f},
    {"delaySync", &Patch::delaySync, 0.0f},
    {"lfoSync", &Patch::lfoSync, 0.0f},
    {"shimmer", &Patch::shimmer, 0.0f},
    {"keyDecay", &Patch::keyDecay, 0.0f},
    {"velSens", &Patch::velSens, 0.55f},
    {"drift", &Patch::drift, 2.5f},
};

struct LayerFloat
{
    const char* key; // the layer key that sets the field
    float Layer::*field;
    float defaultValue;
};
// The position of a row matters as well as its content: EveryKeyReachesItsOwnField gives row i the
// value 0.06 + 0.04 * i. With 20 rows the last value is 0.82. From row index 24 on the value would
// pass 1, so a row added there for a field limited to 1 would come back clamped and fail.
const LayerFloat kLayerFloats[]{
    {"gain", &Layer::gain, 1.0f},          {"oct", &Layer::octave, 0.0f},        {"det", &Layer::detune, 0.0f},
    {"spread", &Layer::spread, 0.0f},      {"width", &Layer::width, 0.6f},       {"pw", &Layer::pulseWidth, 0.5f},
    {"pwmRate", &Layer::pwmRate, 0.5f},    {"pwmDepth", &Layer::pwmDepth, 0.0f}, {"cr", &Layer::carrierRatio, 1.0f},
    {"mr", &Layer::modRatio, 1.0f},        {"idx", &Layer::modIndex, 1.0f},      {"idec", &Layer::indexDecay, 0.5f},
    {"isus", &Layer::indexSustain, 0.15f}, {"fb", &Layer::feedback, 0.0f},       {"mr2", &Layer::mod2Ratio, 0.0f},
    {"idx2", &Layer::mod2Index, 0.0f},     {"idec2", &Layer::index2Decay, 0.3f}, {"isus2", &Layer::index2Sustain, 0.0f},
    {"kd", &Layer::keyDecay, 0.0f},        {"vs", &Layer::velToIndex, 0.65f},
};

// The caller's text goes into each message because a failure is reported at a line in this helper,
// which does not tell which preset caused it. The layer list is not looked at here; callers check
// it themselves.
void expectDefaultPatch(const Patch& p, const juce::String& what)
{
    for (const auto& d : kPatchFloatDefaults)
        EXPECT_EQ(p.*d.field, d.value) << what << ": " << d.name;
    EXPECT_EQ(p.filterType, 0) << what;
    EXPECT_FALSE(p.formant) << what;
    EXPECT_EQ(p.lfoShape, 0) << what;
    // Unlike the other coded settings here, this one defaults to 1, so a missing "space" and one
    // that reads as 0 give different patches.
    EXPECT_EQ(p.space, 1) << what;
}

void expectDefaultLayer(const Layer& l, const juce::String& what)
{
    for (const auto& d : kLayerFloats)
        EXPECT_EQ(l.*d.field, d.defaultValue) << what << ": " << d.key;
    EXPECT_EQ(l.kind, tarvex::kSaw) << what;
    EXPECT_EQ(l.unison, 1) << what;
    // The envelope values have defaults of their own even while the flag is off. A sustain of 1
    // with zero attack and decay is also what an empty "env" object leaves behind.
    EXPECT_FALSE(l.hasEnv) << what;
    EXPECT_EQ(l.envAttack, 0.0f) << what;
    EXPECT_EQ(l.envDecay, 0.0f) << what;
    EXPECT_EQ(l.envSustain, 1.0f) << what;
    EXPECT_FALSE(l.hasPitchEnv) << what;
    EXPECT_EQ(l.pitchEnvAmount, 0.0f) << what;
    EXPECT_EQ(l.pitchEnvTime, 0.0f) << what;
    // The ring wave starts as a sine although the layer kind starts as a sawtooth. An unknown wave
    // name still gives a sawtooth, so absent and unrecognised are two different cases.
    EXPECT_EQ(l.ringWave, tarvex::kSine) << what;
    EXPECT_EQ(l.table, nullptr) << what;
}
} // namespace

TEST(GetF, ConvertsLikeAJsonValue)
{
    // An explicit null is a present key and reads as 0, while a key that is not there gives the
    // caller's default. Text is read as far as it starts with a number, so "3.5 Hz" gives 3.5 and
    // "loud" gives 0; arrays and objects also give 0.
    const juce::var object = parse(R"({"n": 2.5, "i": -3, "null": null, "yes": true, "no": false, "text": "0.5",
                                       "lead": "3.5 Hz", "word": "loud", "list": [4], "obj": {"a": 1}, "big": 1e300})");
    struct Case
    {
        const char* key;
        float expected;
    };
    const Case cases[]{
        {"n", 2.5f},    {"i", -3.0f},   {"null", 0.0f}, {"yes", 1.0f}, {"no", 0.0f},      {"text", 0.5f},
        {"lead", 3.5f}, {"word", 0.0f}, {"list", 0.0f}, {"obj", 0.0f}, {"missing", 7.0f}, // the default
    };
    for (const auto& c : cases)
        EXPECT_EQ(getF(object, c.key, 7.0f), c.expected) << c.key;
    // 1e300 fits in a double but not in a float, so the result is infinite. getF applies no
    // limits, and a caller that needs a finite number has to check for it.
    EXPECT_TRUE(std::isinf(getF(object, "big", 7.0f)));

    // Not an object: always the default, even when it holds the key somewhere.
    for (const char* notObject : {"[{\"n\": 1}]", "5", "\"n\"", "null"})
        EXPECT_EQ(getF(parse(notObject), "n", 7.0f), 7.0f) << notObject;
    EXPECT_EQ(getF(juce::var(), "n", 7.0f), 7.0f);
}

TEST(WaveFromString, ExactNamesOnly)
{
    // Code 0 is both the sawtooth and the answer for any text that does not match, so a caller
    // cannot tell the two apart. Case and surrounding spaces count, and "3" is not taken as the
    // code of the sine. The codes are literal numbers, so renumbering the enum makes this test
    // fail.
    const std::pair<const char*, int> cases[]{
        {"sawtooth", 0}, {"square", 1}, {"triangle", 2}, {"sine", 3},  {"harm", 4}, {"sync", 5},
        {"pulse", 6},    {"fm", 7},     {"ring", 8},     {"noise", 9}, {"Sine", 0}, {"FM", 0},
        {" sine", 0},    {"sine ", 0},  {"", 0},         {"saw", 0},   {"3", 0},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(tarvex::waveFromString(text), kind) << text;
}

TEST(MakePatch, EmptyOrNonObjectPresetGivesTheDefaultSilentPatch)
{
    for (const char* json : {"{}", "[1, 2]", "5", "\"Warm Pad\"", "null"})
    {
        const auto p = compile(json);
        // The patch is dereferenced on the next line, so a null result has to end the test here.
        ASSERT_NE(p, nullptr);
        expectDefaultPatch(*p, json);
        EXPECT_TRUE(p->layers.empty()) << json;
    }
    // A void var is also what text that fails to parse turns into, so this is the result a broken
    // preset file gets.
    expectDefaultPatch(*makePatch(juce::var()), "void");
}

TEST(MakePatch, EmptyLayerObjectAndNonObjectElementsAreDefaultSawtooths)
{
    // An element that is not an object still takes up a layer: six elements give six layers, none
    // skipped. The bare text "fm" is not read as a type either, so that layer stays a sawtooth.
    const auto p = compile(R"({"layers": [{}, 3, "fm", null, [1, 2], true]})");
    ASSERT_EQ(p->layers.size(), 6u);
    for (size_t i = 0; i < p->layers.size(); ++i)
        expectDefaultLayer(p->layers[i], "element " + juce::String((int) i));
}

TEST(MakePatch, EveryKeyReachesItsOwnField)
{
    // Distinct values (all inside the clamped ranges) so that a crossed key shows.
    juce::String layer = "{\"type\": \"fm\"";
    // Builds the layer from the same table that is used for checking, so key and expected value
    // cannot drift apart. For example "pw" is row 5 and gets 0.26, inside its limits of 0.05 to
    // 0.95.
    for (size_t i = 0; i < std::size(kLayerFloats); ++i)
        layer << ", \"" << kLayerFloats[i].key << "\": " << juce::String(0.06 + 0.04 * (double) i);
    // These keys are not plain float fields, so they are added by hand. The numbers are exact in
    // binary, such as 0.125, which is why they can be compared with EXPECT_EQ below.
    layer << ", \"uni\": 5, \"env\": {\"a\": 1.5, \"d\": 2.5, \"s\": 0.25}, \"pe\": {\"amt\": -7, \"time\": 0.125},"
             " \"wave\": \"triangle\"}";

    const Layer l = compileLayer(layer);
    // The numbers have been through decimal text, so the comparison allows a few units in the last
    // place instead of demanding the same bits.
    for (size_t i = 0; i < std::size(kLayerFloats); ++i)
        EXPECT_FLOAT_EQ(l.*kLayerFloats[i].field, (float) (0.06 + 0.04 * (double) i)) << kLayerFloats[i].key;
    EXPECT_EQ(l.kind, tarvex::kFm);
    EXPECT_EQ(l.unison, 5);
    EXPECT_TRUE(l.hasEnv);
    EXPECT_EQ(l.envAttack, 1.5f);
    EXPECT_EQ(l.envDecay, 2.5f);
    EXPECT_EQ(l.envSustain, 0.25f);
    EXPECT_TRUE(l.hasPitchEnv);
    EXPECT_EQ(l.pitchEnvAmount, -7.0f);
    EXPECT_EQ(l.pitchEnvTime, 0.125f);
    EXPECT_EQ(l.ringWave, tarvex::kTriangle);
    EXPECT_EQ(l.table, nullptr);

    // Each checked value differs from its field's default, so a key that is not read shows up as
    // well as one that lands in the wrong field. "cutoff" has no expectation below; it stands for
    // a key that must not disturb its neighbours.
    const auto p = compile(R"({"gain": 1.35, "vel": 0.9, "drift": 0.5, "keyDecay": 0.7,
        "filter": {"type": "bandpass", "key": 0.25, "formant": true, "cutoff": 800},
        "fenv": {"s": 0.6, "r": 0.3}, "lfo": {"shape": "pump", "delay": 0.4, "amp": 0.85, "sync": 1.5},
        "fx": {"dtime": 0.42, "dfb": 0.45, "dsync": 0.75, "shimmer": 0.3, "space": 2}})");
    const FloatDefault expected[]{
        {"gain", &Patch::gain, 1.35f},
        {"keyTrack", &Patch::keyTrack, 0.25f},
        {"filterSustain", &Patch::filterSustain, 0.6f},
        {"filterRelease", &Patch::filterRelease, 0.3f},
        {"lfoDelay", &Patch::lfoDelay, 0.4f},
        {"lfoAmp", &Patch::lfoAmp, 0.85f},
        {"delayTime", &Patch::delayTime, 0.42f},
        {"delayFeedback", &Patch::delayFeedback, 0.45f},
        {"delaySync", &Patch::delaySync, 0.75f},
        {"lfoSync", &Patch::lfoSync, 1.5f},
        {"shimmer", &Patch::shimmer, 0.3f},
        {"keyDecay", &Patch::keyDecay, 0.7f},
        {"velSens", &Patch::velSens, 0.9f},
        {"drift", &Patch::drift, 0.5f},
    };
    for (const auto& e : expected)
        EXPECT_EQ((*p).*e.field, e.value) << e.name;
    EXPECT_EQ(p->filterType, 1);
    EXPECT_TRUE(p->formant);
    EXPECT_EQ(p->lfoShape, 5);
    EXPECT_EQ(p->space, 2);
}

TEST(MakePatch, LayerValuesAreClampedWhereTheEngineNeedsIt)
{
    struct Case
    {
        const char* layer;
        // Each row sets one key and lists all four results, so a limit that spills over into
        // another field is caught. The untouched ones must stay at 1, 0.5, 0 and 0.65.
        int unison;
        float pulseWidth, feedback, velToIndex;
    };
    // The voice count loses its fraction and is held to 1 to 8: 2.9 gives 2, 7.99 gives 7, 0.9
    // gives 1 and 12 gives 8. For 1e300 the limit has to come before the conversion to int,
    // because converting a number that int cannot hold is undefined. A null pulse width reads as 0
    // and is raised to 0.05, whereas a missing one would be 0.5.
    const Case cases[]{
        {R"({"uni": 0})", 1, 0.5f, 0.0f, 0.65f},     {R"({"uni": 0.9})", 1, 0.5f, 0.0f, 0.65f},
        {R"({"uni": -3})", 1, 0.5f, 0.0f, 0.65f},    {R"({"uni": 2.9})", 2, 0.5f, 0.0f, 0.65f},
        {R"({"uni": 7.99})", 7, 0.5f, 0.0f, 0.65f},  {R"({"uni": 8})", 8, 0.5f, 0.0f, 0.65f},
        {R"({"uni": 12})", 8, 0.5f, 0.0f, 0.65f},    {R"({"uni": 1e300})", 8, 0.5f, 0.0f, 0.65f},
        {R"({"uni": "nan"})", 1, 0.5f, 0.0f, 0.65f}, {R"({"pw": 0})", 1, 0.05f, 0.0f, 0.65f},
        {R"({"pw": 1})", 1, 0.95f, 0.0f, 0.65f},     {R"({"pw": 0.3})", 1, 0.3f, 0.0f, 0.65f},
        {R"({"pw": null})", 1, 0.05f, 0.0f, 0.65f},  {R"({"fb": -1})", 1, 0.5f, 0.0f, 0.65f},
        {R"({"fb": 2})", 1, 0.5f, 1.0f, 0.65f},      {R"({"fb": 0.4})", 1, 0.5f, 0.4f, 0.65f},
        {R"({"vs": 1.5})", 1, 0.5f, 0.0f, 1.0f},     {R"({"vs": -0.2})", 1, 0.5f, 0.0f, 0.0f},
        {R"({"vs": "nan"})", 1, 0.5f, 0.0f, 0.65f}, // not a number: the default
    };
    for (const auto& c : cases)
    {
        const Layer l = compileLayer(c.layer);
        EXPECT_EQ(l.unison, c.unison) << c.layer;
        EXPECT_EQ(l.pulseWidth, c.pulseWidth) << c.layer;
        EXPECT_EQ(l.feedback, c.feedback) << c.layer;
        EXPECT_EQ(l.velToIndex, c.velToIndex) << c.layer;
    }
}

TEST(MakePatch, SpaceAndShimmerStayInRange)
{
    struct Case
    {
        const char* fx;
        int space;
        float shimmer;
    };
    // The fraction is dropped and the code held to 0 to 2, so 1.9 gives 1, 7 gives 2 and -0.5
    // gives 0. Numeric text counts as its number. Null gives 0, while the rows that leave the key
    // out expect the default of 1.
    const Case cases[]{
        {R"({"space": 1.9})", 1, 0.0f},    {R"({"space": -1})", 0, 0.0f},     {R"({"space": 7})", 2, 0.0f},
        {R"({"space": 0.5})", 0, 0.0f},    {R"({"space": -0.5})", 0, 0.0f},   {R"({"space": 2})", 2, 0.0f},
        {R"({"space": 0})", 0, 0.0f},      {R"({"space": null})", 0, 0.0f},   {R"({"space": "2"})", 2, 0.0f},
        {R"({"space": 1e300})", 2, 0.0f},  {R"({"space": -1e300})", 0, 0.0f}, {R"({"shimmer": 1.4})", 1, 1.0f},
        {R"({"shimmer": -0.1})", 1, 0.0f}, {R"({"shimmer": 0.3})", 1, 0.3f},
    };
    for (const auto& c : cases)
    {
        const auto p = compile(juce::String("{\"fx\": ") + c.fx + "}");
        EXPECT_EQ(p->space, c.space) << c.fx;
        EXPECT_EQ(p->shimmer, c.shimmer) << c.fx;
    }
}

TEST(MakePatch, NumbersAreHeldToTheRangesTheEngineHonours)
{
    using Read = float (*)(const Patch&);
    struct Case
    {
        const char* json;
        // A plain function pointer that picks the field to compare. The lambdas below can be
        // stored in it because they capture nothing.
        Read read;
        float expected;
    };
    const Read delayTime = [](const Patch& p) { return p.delayTime; };
    const Read delaySync = [](const Patch& p) { return p.delaySync; };
    const Read lfoSync = [](const Patch& p) { return p.lfoSync; };
    const Read lfoDelay = [](const Patch& p) { return p.lfoDelay; };
    const Read feedback = [](const Patch& p) { return p.delayFeedback; };
    // at() throws when the layer is missing, which fails the test instead of reading past the end
    // of the list.
    const Read octave = [](const Patch& p) { return p.layers.at(0).octave; };
    const Read modIndex = [](const Patch& p) { return p.layers.at(0).modIndex; };
    const Read attack = [](const Patch& p) { return p.layers.at(0).envAttack; };
    const Read pitchEnv = [](const Patch& p) { return p.layers.at(0).pitchEnvAmount; };
    // A huge finite number goes to the nearest limit, but an infinite one is treated as no number
    // and gives the default. So a "dtime" of 1e30 gives 2.0 while 1e400 gives 0.375, and a pitch
    // amount of "inf" gives 0 while -1e30 gives -48.
    const Case cases[]{
        // The echo line holds 2.1 s.
        {R"({"fx": {"dtime": 1e30}})", delayTime, 2.0f},
        {R"({"fx": {"dtime": -5}})", delayTime, 0.02f},
        {R"({"fx": {"dtime": 1e400}})", delayTime, 0.375f}, // infinite: the default
        {R"({"fx": {"dtime": "nan"}})", delayTime, 0.375f},
        {R"({"fx": {"dtime": 0.42}})", delayTime, 0.42f},
        // A synced time is off at 0 or below, else at least 1/64 beat.
        {R"({"fx": {"dsync": 1e30}})", delaySync, 16.0f},
        {R"({"fx": {"dsync": -1e30}})", delaySync, 0.0f},
        {R"({"fx": {"dsync": 1e-30}})", delaySync, 1.0f / 64.0f},
        {R"({"lfo": {"sync": 1e-30}})", lfoSync, 1.0f / 64.0f},
        {R"({"lfo": {"sync": 0.5}})", lfoSync, 0.5f},
        {R"({"lfo": {"sync": "-inf"}})", lfoSync, 0.0f},
        {R"({"lfo": {"delay": -1}})", lfoDelay, 0.0f},
        {R"({"fx": {"dfb": 3}})", feedback, 0.95f},
        {R"({"layers": [{"oct": 1e30}]})", octave, 4.0f},
        {R"({"layers": [{"oct": -2}]})", octave, -2.0f},
        {R"({"layers": [{"idx": -1e30}]})", modIndex, 0.0f},
        {R"({"layers": [{"env": {"a": -1}}]})", attack, 0.0f},
        {R"({"layers": [{"pe": {"amt": "inf"}}]})", pitchEnv, 0.0f},
        {R"({"layers": [{"pe": {"amt": -1e30}}]})", pitchEnv, -48.0f},
    };
    // The patch is a temporary that lives until the end of the whole expression, so the reference
    // passed to read stays valid.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(*compile(c.json)), c.expected) << c.json;

    // A sync layer's ratio too: an absurd one shares the table of the largest ratio.
    EXPECT_EQ(compileLayer(R"({"type": "sync", "sr": 1e30})").table, tarvex::WaveCache::get().syncTable(16.0f));
}

TEST(MakePatch, TextSettingsCompareExactly)
{
    // The first item is a piece of raw JSON with its own quotes, which lets a row hold a number or
    // null as well as text. The code number 2 is not accepted in place of "highpass", nor is the
    // shortened "high"; both fall back to 0.
    const std::pair<const char*, int> filterTypes[]{
        {R"("lowpass")", 0},  {R"("bandpass")", 1}, {R"("highpass")", 2},
        {R"("HighPass")", 0}, {R"("high")", 0},     {"2", 0},
        {"null", 0},
    };
    for (const auto& [type, code] : filterTypes)
        EXPECT_EQ(compile(juce::String("{\"filter\": {\"type\": ") + type + "}}")->filterType, code) << type;

    const std::pair<const char*, int> shapes[]{
        {R"("triangle")", 0}, {R"("sine")", 1}, {R"("square")", 2},
        {R"("sawtooth")", 3}, {R"("sh")", 4},   {R"("pump")", 5},
        {R"("Sine")", 0},     {R"("saw")", 0},  {"1", 0},
    };
    for (const auto& [shape, code] : shapes)
        EXPECT_EQ(compile(juce::String("{\"lfo\": {\"shape\": ") + shape + "}}")->lfoShape, code) << shape;

    // This setting is read as a truth value instead of being matched as text, so 1 and "yes"
    // switch it on and null switches it off.
    const std::pair<const char*, bool> formants[]{
        {"true", true}, {"false", false}, {"1", true}, {"0", false}, {"null", false}, {R"("yes")", true},
    };
    for (const auto& [value, on] : formants)
        EXPECT_EQ(compile(juce::String("{\"filter\": {\"formant\": ") + value + "}}")->formant, on) << value;
}

TEST(MakePatch, NullCountsAsPresentAndReadsZero)
{
    // Each of these keys would get a default other than 0 if it were left out, for example 2.5 for
    // "drift" and 0.6 for "width". A result of 0 therefore proves that the null was read and not
    // skipped.
    const auto p = compile(R"({"gain": null, "drift": null, "fenv": {"s": null}, "fx": {"dfb": null},
                              "layers": [{"gain": null, "width": null, "cr": null, "env": {"s": null}}]})");
    EXPECT_EQ(p->gain, 0.0f);
    EXPECT_EQ(p->drift, 0.0f);
    EXPECT_EQ(p->filterSustain, 0.0f);
    EXPECT_EQ(p->delayFeedback, 0.0f);
    ASSERT_EQ(p->layers.size(), 1u);
    EXPECT_EQ(p->layers[0].gain, 0.0f);
    EXPECT_EQ(p->layers[0].width, 0.0f);
    EXPECT_EQ(p->layers[0].carrierRatio, 0.0f);
    EXPECT_TRUE(p->layers[0].hasEnv);
    EXPECT_EQ(p->layers[0].envSustain, 0.0f);
}

TEST(MakePatch, SubObjectsMustBeObjects)
{
    // The two flags depend on the value being an object, not on what is in it: an empty "env" sets
    // hasEnv, an array does not. For "wave" the type matters first: a number leaves the sine,
    // while any text is looked up and gives a sawtooth when unknown, the empty text included.
    const struct
    {
        const char* layer;
        bool hasEnv, hasPitchEnv;
        int ringWave;
    } cases[]{
        {R"({"env": 0.5})", false, false, tarvex::kSine},
        {R"({"env": [0.1, 0.2, 0.3]})", false, false, tarvex::kSine},
        {R"({"env": {}})", true, false, tarvex::kSine},
        {R"({"pe": "up"})", false, false, tarvex::kSine},
        {R"({"pe": {}})", false, true, tarvex::kSine},
        {R"({"wave": 1})", false, false, tarvex::kSine},
        {R"({"wave": "square"})", false, false, tarvex::kSquare},
        {R"({"wave": "Square"})", false, false, tarvex::kSaw},
        {R"({"wave": ""})", false, false, tarvex::kSaw},
    };
    for (const auto& c : cases)
    {
        const Layer l = compileLayer(c.layer);
        EXPECT_EQ(l.hasEnv, c.hasEnv) << c.layer;
        EXPECT_EQ(l.envSustain, 1.0f) << c.layer;
        EXPECT_EQ(l.hasPitchEnv, c.hasPitchEnv) << c.layer;
        EXPECT_EQ(l.ringWave, c.ringWave) << c.layer;
    }
}

TEST(MakePatch, KeepsTheFirstEightLayers)
{
    juce::String json = "{\"layers\": [";
    // Layer i gets the gain 0.25 * (i + 1), so the gains show which layers were kept and in what
    // order. The first eight run from 0.25 to 2.0, and those multiples of a quarter are exact as
    // floats.
    for (int i = 0; i < 10; ++i)
        json << (i > 0 ? ", " : "") << "{\"gain\": " << 0.25 * (i + 1) << "}";
    json << "]}";
    const auto p = compile(json);
    ASSERT_EQ(p->layers.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p->layers[(size_t) i].gain, 0.25f * (float) (i + 1));

    // An object, text or null in place of the array gives no layers at all; a lone layer object is
    // not taken as a list of one.
    for (const char* none :
         {R"({"layers": []})", R"({"layers": {"type": "fm"}})", R"({"layers": "sine"})", R"({"layers": null})"})
        EXPECT_TRUE(compile(none)->layers.empty()) << none;
}

TEST(MakePatch, HarmonicAndSyncTablesAreSharedThroughTheCache)
{
    const auto a = compile(R"({"layers": [{"type": "harm", "h": [1, 0.5, 0.33, 0, 0.2]},
                                           {"type": "harm", "h": [1, 0.5, 0.33, 0, 0.2], "gain": 0.3},
                                           {"type": "sync", "sr": 2.7},
                                           {"type": "sync"}]})");
    const auto b = compile(R"({"layers": [{"type": "harm", "h": [1.0, 0.5, 0.33, 0.0, 0.2]},
                                           {"type": "harm", "h": [1, 0.5, 0.33, 0, 0.21]},
                                           {"type": "sync", "sr": 2.70004},
                                           {"type": "sync", "sr": 2},
                                           {"type": "sync", "sr": 2.7002}]})");
    // Two null tables would compare equal, so the sharing checks below mean something only once
    // these are known to be set.
    ASSERT_NE(a->layers[0].table, nullptr);
    ASSERT_NE(a->layers[2].table, nullptr);
    EXPECT_EQ(a->layers[0].table, a->layers[1].table); // within one patch
    EXPECT_EQ(a->layers[0].table, b->layers[0].table); // across patches; 1.0 and 1 are the same number
    EXPECT_NE(a->layers[0].table, b->layers[1].table);
    EXPECT_EQ(a->layers[2].table, b->layers[2].table); // equal to four decimals
    EXPECT_EQ(a->layers[3].table, b->layers[3].table); // "sr" defaults to 2
    EXPECT_NE(a->layers[2].table, b->layers[4].table);
    EXPECT_EQ(a->layers[2].table, tarvex::WaveCache::get().syncTable(2.7f));
}

TEST(MakePatch, OnlyHarmAndSyncLayersCarryATable)
{
    // A "harm" layer without an array for "h" has no table, so code that plays such a layer has to
    // cope with null. "Harm" does not match exactly and becomes a sawtooth, and the other kinds
    // ignore "h" and "sr".
    for (const char* layer :
         {R"({"type": "harm"})", R"({"type": "harm", "h": 1})", R"({"type": "harm", "h": {"1": 1}})",
          R"({"type": "sine", "h": [1, 1]})", R"({"type": "fm", "sr": 3})", R"({"type": "Harm", "h": [1, 1]})"})
        EXPECT_EQ(compileLayer(layer).table, nullptr) << layer;
}

TEST(MakePatch, MalformedPresetsCompileWithoutHarm)
{
    // Wrong types, nulls, huge numbers, deep nesting and oversized arrays.
    juce::String bigH = "[";
    // Mixes text, nulls and numbers too large for a float in a list far longer than the 1024
    // harmonics a table keeps.
    for (int i = 0; i < 5000; ++i)
        bigH << (i > 0 ? "," : "") << (i % 7 == 0 ? "\"x\"" : i % 5 == 0 ? "null" : "1e300");
    bigH << "]";
    juce::String manyLayers = "[";
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it turns infinite
    // if it is narrowed before it is limited.
    for (int i = 0; i < 3000; ++i)
        manyLayers << (i > 0 ? "," : "") << R"({"type": "sync", "sr": 1e39, "uni": 1e39, "pw": -1e39})";
    manyLayers << "]";
    juce::String deep = "1";
    for (int i = 0; i < 200; ++i)
        deep = "[" + deep + "]";

    const juce::String fixtures[]{
        R"({"gain": "loud", "filter": [1, 2], "fenv": "slow", "lfo": null, "fx": 3, "layers": 5})",
        R"({"layers": [[1, 2], [3], null, {"type": 7, "env": [], "pe": null, "wave": {"a": 1}}]})",
        R"({"layers": [{"type": "harm", "h": [[1, [2]], {"a": 1}, "x", null, true, 1e400]}]})",
        R"({"gain": 1e300, "vel": -1e300, "fx": {"space": 1e300, "shimmer": 1e300, "dtime": "nan"}})",
        "{\"layers\": [{\"type\": \"harm\", \"h\": " + bigH + "}]}",
        "{\"layers\": " + manyLayers + "}",
        "{\"filter\": " + deep + ", \"layers\": [" + deep + "], \"fx\": {\"space\": " + deep + "}}",
        R"({"layers": [{"type": "sync", "sr": -5}, {"type": "sync", "sr": 0}, {"type": "sync", "sr": "inf"}]})",
    };
    for (const auto& json : fixtures)
    {
        const auto p = compile(json);
        // Only the first 80 characters are printed, because some fixtures hold thousands of
        // elements.
        ASSERT_NE(p, nullptr) << json.substring(0, 80);
        EXPECT_LE(p->layers.size(), 8u);
        EXPECT_GE(p->space, 0);
        EXPECT_LE(p->space, 2);
        EXPECT_GE(p->shimmer, 0.0f);
        EXPECT_LE(p->shimmer, 1.0f);
        for (const auto& l : p->layers)
        {
            EXPECT_GE(l.unison, 1);
            EXPECT_LE(l.unison, 8);
            EXPECT_GE(l.pulseWidth, 0.05f);
            EXPECT_LE(l.pulseWidth, 0.95f);
            EXPECT_GE(l.kind, 0);
            EXPECT_LE(l.kind, 9);
            // A null table is a valid outcome here, for instance for a layer that fell back to a
            // sawtooth. Where there is one, a single infinite or NaN sample is enough to fail.
            if (l.table != nullptr)
            {
                for (const auto& level : l.table->levels)
                    for (float x : level)
                        ASSERT_TRUE(std::isfinite(x)) << json.substring(0, 80);
            }
        }
    }
}

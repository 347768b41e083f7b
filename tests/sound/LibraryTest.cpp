/*
 * Tests the preset library and mergePreset on a small JSON document whose indexes can be worked
 * out by hand. A document is loaded into a flat list of presets, which are then found by name, old
 * name or a code such as K2, and stored presets with an old name are renamed through the same
 * aliases. The merge tests lay a preset over the default and compare the results as JSON text.
 * Tests that load a library build their own, so they may change or reload it freely.
 */
#include "sound/Library.h"

#include <gtest/gtest.h>

using tarvex::Library;
using tarvex::mergePreset;

namespace
{
// Gives a void var when the text cannot be parsed, which the migration test below allows for.
juce::var parse(const char* json)
{
    return juce::JSON::parse(juce::String::fromUTF8(json));
}

// Writes a var as JSON on a single line, so whole trees can be compared as strings. Comparing two
// object vars directly would only ask whether they are the same object. The order of the keys
// counts too, so expected texts must list them in the order the code produces.
juce::String text(const juce::var& v)
{
    return juce::JSON::toString(v, true);
}

// A small library in the factory document's shape: a default, aliases and two banks.
const char* const kDocument = R"({
  "def": {"gain": 1, "filter": {"type": "lowpass", "cutoff": 2000, "res": 0.15, "env": 0.4, "key": 0.5,
          "formant": false, "sub": {"a": 1, "b": 1}},
          "lfo": {"rate": 0.5, "shape": "triangle", "pitch": 0},
          "layers": [{"type": "sawtooth"}, {"type": "square"}], "glide": 0},
  "aliases": {"Arp 106": "Arp 86", "DX Rhodes": "Classic Tine EP", "Very Old": "Arp 106",
              "Gone": "Nowhere", "Twin": "Twin"},
  "banks": [
    {"name": "Analog", "color": "#e0472b", "presets": [
      {"name": "Poly Brass 8", "ref": "brass", "gain": 1.2},
      {"name": "Arp 86", "ref": "retro arp"},
      {"name": "Twin", "ref": "first twin"}]},
    {"name": "FM", "color": "#b8a5e0", "presets": [
      {"name": "Classic Tine EP", "ref": "classic E.Piano 1"},
      {"name": "Twin", "ref": "second twin"}]}
  ]})";

// Builds a new library on each call. Its flat order is "Poly Brass 8" at 0, "Arp 86" at 1, "Twin"
// at 2, "Classic Tine EP" at 3 and the second "Twin" at 4; the expected indexes in later tests
// rely on this.
Library fixtureLibrary()
{
    Library lib;
    lib.load(juce::String::fromUTF8(kDocument));
    return lib;
}
} // namespace

TEST(Library, LoadFlattensBanksInOrder)
{
    const Library lib = fixtureLibrary();
    ASSERT_EQ(lib.banks.size(), 2u);
    EXPECT_EQ(lib.banks[1].name, "FM");
    EXPECT_EQ(lib.banks[1].color, "#b8a5e0");

    struct Expected
    {
        const char* name;
        const char* ref;
        int bank;
    };
    // The bank number is the position of the bank in the document, while the place in this list is
    // the flat index across all banks.
    const Expected expected[]{{"Poly Brass 8", "brass", 0},
                              {"Arp 86", "retro arp", 0},
                              {"Twin", "first twin", 0},
                              {"Classic Tine EP", "classic E.Piano 1", 1},
                              {"Twin", "second twin", 1}};
    ASSERT_EQ(lib.presets.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(lib.presets[i].name, expected[i].name) << i;
        EXPECT_EQ(lib.presets[i].ref, expected[i].ref) << i;
        EXPECT_EQ(lib.presets[i].bank, expected[i].bank) << i;
        // The preset's whole object is kept as data, including the name that is also copied into
        // its own member.
        EXPECT_EQ(lib.presets[i].data["name"].toString(), expected[i].name) << i;
    }
    EXPECT_DOUBLE_EQ((double) lib.presets[0].data["gain"], 1.2);
    // Comparing the text shows that 2000 stays a whole number; as a double it would be written
    // with a decimal point.
    EXPECT_EQ(lib.def["filter"]["cutoff"].toString(), "2000");
    EXPECT_TRUE(lib.aliases.getDynamicObject()->hasProperty("DX Rhodes"));
}

TEST(Library, DocumentThatIsNotAnObjectGivesAnEmptyLibrary)
{
    // The list covers empty text, plain text, valid JSON of other kinds, a document that breaks
    // off, and an array around a valid object. The last must not be unwrapped: only an object at
    // the top level counts.
    for (const char* doc :
         {"", "not json at all", "[1, 2, 3]", "42", "\"def\"", "null", "{\"def\": ", "[{\"def\": {}}]"})
    {
        // Starts from a filled library, so content left over from before the failed load would
        // show.
        Library lib = fixtureLibrary();
        lib.load(doc); // replaces what was there
        EXPECT_TRUE(lib.presets.empty()) << doc;
        EXPECT_TRUE(lib.banks.empty()) << doc;
        EXPECT_TRUE(lib.def.isVoid()) << doc;
        EXPECT_TRUE(lib.aliases.isVoid()) << doc;
        // A lookup must also work with no presets and a void alias table, and report -1.
        EXPECT_EQ(lib.indexOf("Arp 86"), -1) << doc;
    }
}

TEST(Library, MalformedBanksAndPresetsAreAbsorbed)
{
    Library lib;
    // Three bank entries: a number, an object whose presets are text, and an object without a name
    // whose preset list holds three odd entries. The aliases are an array where an object belongs.
    lib.load(R"({"banks": [7, {"name": 5, "presets": "none"}, {"presets": [3, {"ref": ["x"]}, {"name": null}]}],
                 "aliases": [1, 2]})");
    // Even the entry that is only a number takes up a bank. The positions of later banks therefore
    // do not shift, and the third keeps index 2.
    ASSERT_EQ(lib.banks.size(), 3u);
    EXPECT_EQ(lib.banks[0].name, "");
    // A number given as a name is turned into text.
    EXPECT_EQ(lib.banks[1].name, "5");
    EXPECT_EQ(lib.banks[2].color, "");
    // Each entry of a preset array yields a preset, even the bare 3, so the flat indexes of those
    // after it stay in step with the document. Text in place of an array yields none.
    ASSERT_EQ(lib.presets.size(), 3u);
    for (const auto& p : lib.presets)
    {
        EXPECT_EQ(p.name, "");
        EXPECT_EQ(p.bank, 2);
    }

    Library noBanks;
    // With banks of the wrong kind the rest of the document is still used, so the default is there
    // although the library has no presets.
    noBanks.load(R"({"def": {"gain": 1}, "banks": {"name": "not an array"}})");
    EXPECT_TRUE(noBanks.presets.empty());
    EXPECT_TRUE(noBanks.banks.empty());
    EXPECT_FALSE(noBanks.def.isVoid());
}

TEST(Library, IndexOfFollowsAliasesOnceAndMatchesExactly)
{
    const Library lib = fixtureLibrary();
    struct Case
    {
        const char* name;
        int index;
    };
    // An alias is followed for one step only. "Very Old" leads to "Arp 106", which is itself just
    // an old name, so the result is -1; this also means that aliases pointing at each other cannot
    // cause an endless search.
    const Case cases[]{
        {"Arp 86", 1},    {"Arp 106", 1}, // old name
        {"DX Rhodes", 3}, {"Twin", 2},    // first of two equal names; its alias to itself is never needed
        {"Very Old", -1},                 // alias of an alias: not chained
        {"Gone", -1},                     // alias to a name the library lacks
        {"arp 86", -1},                   // case matters
        {"ARP 106", -1},                  // also for old names
        {"Arp 86 ", -1},                  // no trimming
        {"", -1},         {"Nowhere", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib.indexOf(juce::String::fromUTF8(c.name)), c.index) << c.name;

    // Aliases that are not an object: current names still work, old names are not found.
    Library noAliases = fixtureLibrary();
    // Replaces the table after loading, so the lookup itself has to cope with an array here.
    noAliases.aliases = parse(R"(["Arp 106", "Arp 86"])");
    EXPECT_EQ(noAliases.indexOf("Arp 86"), 1);
    EXPECT_EQ(noAliases.indexOf("Arp 106"), -1);
}

TEST(Library, MigrateNamesRenamesOnlyOldNames)
{
    const Library lib = fixtureLibrary();
    struct Case
    {
        const char* before;
        const char* after;
    };
    // A rename needs both an alias for the name and a preset under the new name; if either fails,
    // the object stays untouched. Only the name and the reference change, so a gain of 2 survives.
    // A reference that was not there is added as the last key, as in the "Arp 106" case. A current
    // name keeps its own reference even where it differs from the library's.
    const Case cases[]{
        {R"({"name": "DX Rhodes", "ref": "x", "gain": 2})",
         R"({"name": "Classic Tine EP", "ref": "classic E.Piano 1", "gain": 2})"},
        {R"({"name": "Arp 106", "gain": 3})", R"({"name": "Arp 86", "gain": 3, "ref": "retro arp"})"},
        {R"({"name": "Arp 86", "ref": "my own", "gain": 2})", R"({"name": "Arp 86", "ref": "my own", "gain": 2})"},
        {R"({"name": "Gone", "ref": "kept"})", R"({"name": "Gone", "ref": "kept"})"},
        {R"({"name": "Very Old", "ref": "kept"})", R"({"name": "Very Old", "ref": "kept"})"},
        {R"({"name": "dx rhodes"})", R"({"name": "dx rhodes"})"},
        {R"({"name": "", "ref": "r"})", R"({"name": "", "ref": "r"})"},
        {R"({"ref": "no name"})", R"({"ref": "no name"})"},
        {R"([1, 2])", R"([1, 2])"},
        {R"(5)", R"(5)"},
    };
    for (const auto& c : cases)
    {
        juce::var preset = parse(c.before);
        // If the parser gives nothing for a bare number, the var is built by hand, so that a value
        // that is no object still reaches migrateNames.
        if (preset.isVoid())
            preset = juce::String(c.before).getIntValue();
        lib.migrateNames(preset);
        EXPECT_EQ(text(preset), text(preset.isObject() ? parse(c.after) : preset)) << c.before;
    }

    // A library without an alias table renames nothing.
    Library plain = fixtureLibrary();
    // With a void table, even a name that was an alias before has to stay as it is.
    plain.aliases = juce::var();
    juce::var preset = parse(R"({"name": "DX Rhodes"})");
    plain.migrateNames(preset);
    EXPECT_EQ(preset["name"].toString(), "DX Rhodes");
}

TEST(Library, PnumNamesBankLetterAndPosition)
{
    // The letter counts banks of eight and the digit runs from 1 to 8. Index 81 is 10 * 8 + 1, so
    // the eleventh letter and position 2 give K2; 159 is 19 * 8 + 7 and gives T8.
    const std::pair<int, const char*> cases[]{{0, "A1"}, {7, "A8"}, {8, "B1"}, {81, "K2"}, {159, "T8"}};
    for (const auto& [index, number] : cases)
        EXPECT_EQ(tarvex::pnum(index), number) << index;

    // Goes through 20 banks of 8 in both directions, so the two functions must be exact inverses
    // over A1 to T8.
    for (int index = 0; index < 160; ++index)
        EXPECT_EQ(tarvex::indexFromPnum(tarvex::pnum(index)), index) << index;
    // Reading a number ignores case and surrounding spaces, unlike indexOf, which matches names
    // exactly.
    EXPECT_EQ(tarvex::indexFromPnum(" k2 "), 81);
    // Positions 0 and 9 lie outside a bank, and anything longer than a letter and one digit is
    // refused. "Arp 86" has to be refused here so that the combined lookup below can go on and
    // treat it as a name.
    for (const char* notANumber : {"", "A", "A0", "A9", "1A", "A12", "AA", "#1", "Arp 86"})
        EXPECT_EQ(tarvex::indexFromPnum(notANumber), -1) << notANumber;
}

TEST(Library, IndexOfNumberOrNameTriesTheNumberThenTheName)
{
    const Library lib = fixtureLibrary();
    EXPECT_EQ(lib.indexOfNumberOrName("a2"), 1);
    // The spaces are removed by this function, as indexOf on its own finds nothing for a name with
    // a trailing space.
    EXPECT_EQ(lib.indexOfNumberOrName(" Arp 86 "), lib.indexOf("Arp 86"));
    // Makes sure the comparison above did not pass merely because both lookups returned -1.
    EXPECT_GE(lib.indexOf("Arp 86"), 0);
    // T8 is a well-formed number for index 159, but this library has only five presets, so the
    // index must be checked against its size.
    EXPECT_EQ(lib.indexOfNumberOrName("T8"), -1) << "a number past the library's end";
    EXPECT_EQ(lib.indexOfNumberOrName("No Such Sound"), -1);
}

TEST(MergePreset, GroupsMergeOneLevelDeepAndEverythingElseReplaces)
{
    const juce::var def = parse(kDocument)["def"];
    struct Case
    {
        const char* what;
        const char* overlay;
        const char* expected;
    };
    // Keys are merged one by one only where both sides hold an object, and only at the first
    // level. So filter.cutoff changes alone, while filter.sub is replaced whole and loses its "a".
    // In all other pairings the overlay's value wins, whatever its kind. Keys of the default keep
    // their place and new ones follow at the end, which the text comparison also checks.
    const Case cases[]{
        {"group keeps the default's other keys", R"({"filter": {"cutoff": 800}})",
         R"({"gain": 1, "filter": {"type": "lowpass", "cutoff": 800, "res": 0.15, "env": 0.4, "key": 0.5,
              "formant": false, "sub": {"a": 1, "b": 1}}, "lfo": {"rate": 0.5, "shape": "triangle", "pitch": 0},
              "layers": [{"type": "sawtooth"}, {"type": "square"}], "glide": 0})"},
        {"layers replace whole", R"({"layers": [{"type": "fm", "idx": 2}], "lfo": {"shape": "sine", "amp": 0.3}})",
         R"({"gain": 1, "filter": {"type": "lowpass", "cutoff": 2000, "res": 0.15, "env": 0.4, "key": 0.5,
              "formant": false, "sub": {"a": 1, "b": 1}}, "lfo": {"rate": 0.5, "shape": "sine", "pitch": 0, "amp": 0.3},
              "layers": [{"type": "fm", "idx": 2}], "glide": 0})"},
        {"second level replaces, plain values replace, new objects join",
         R"({"filter": {"sub": {"b": 2}}, "gain": 1.5, "combo": {"b": "Warm Pad"}, "glide": {"odd": 1}})",
         R"({"gain": 1.5, "filter": {"type": "lowpass", "cutoff": 2000, "res": 0.15, "env": 0.4, "key": 0.5,
              "formant": false, "sub": {"b": 2}}, "lfo": {"rate": 0.5, "shape": "triangle", "pitch": 0},
              "layers": [{"type": "sawtooth"}, {"type": "square"}], "glide": {"odd": 1}, "combo": {"b": "Warm Pad"}})"},
        {"a group given as a plain value or array replaces the group", R"({"filter": 5, "lfo": [1, 2]})",
         R"({"gain": 1, "filter": 5, "lfo": [1, 2], "layers": [{"type": "sawtooth"}, {"type": "square"}],
              "glide": 0})"},
        {"an overlay that is not an object leaves the default", R"([{"gain": 3}])",
         R"({"gain": 1, "filter": {"type": "lowpass", "cutoff": 2000, "res": 0.15, "env": 0.4, "key": 0.5,
              "formant": false, "sub": {"a": 1, "b": 1}}, "lfo": {"rate": 0.5, "shape": "triangle", "pitch": 0},
              "layers": [{"type": "sawtooth"}, {"type": "square"}], "glide": 0})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(mergePreset(def, parse(c.overlay))), text(parse(c.expected))) << c.what;
}

// A var holds objects and arrays by shared reference, so copying a var does not copy its contents.
// Without deep copies in the merge, editing a merged preset would change the library's default or
// the stored preset.
TEST(MergePreset, ResultSharesNothingWithItsInputs)
{
    const juce::var def = parse(kDocument)["def"];
    const juce::var preset = parse(R"({"filter": {"cutoff": 800}, "layers": [{"type": "harm", "h": [1, 0.5]}],
                                       "combo": {"b": "Warm Pad"}, "fx": {"reverb": 0.5}})");
    // The inputs are kept as text because a copied var would refer to the same objects and change
    // along with them.
    const juce::String defBefore = text(def), presetBefore = text(preset);

    juce::var merged = mergePreset(def, preset);
    // Each edit below takes a different route into the result: a top-level value, a group built
    // from both sides, parts that come only from the default, and parts that come only from the
    // preset. A route that shares its object would change one of the saved texts.
    merged.getDynamicObject()->setProperty("gain", 9);
    merged["filter"].getDynamicObject()->setProperty("cutoff", 1);        // merged group
    merged["filter"]["sub"].getDynamicObject()->setProperty("a", 7);      // nested default object
    merged["lfo"].getDynamicObject()->setProperty("rate", 3);             // untouched default group
    merged["layers"][0].getDynamicObject()->setProperty("type", "noise"); // array from the preset
    // Reaches an array inside an object inside an array, so copying only the outer levels is not
    // enough.
    merged["layers"][0]["h"].getArray()->set(0, 42);
    merged["combo"].getDynamicObject()->setProperty("b", "x"); // object only the preset has
    merged["fx"].getDynamicObject()->setProperty("reverb", 0); // group the default lacks

    EXPECT_EQ(text(def), defBefore);
    EXPECT_EQ(text(preset), presetBefore);

    // Two merges of the same inputs are independent too.
    const juce::var again = mergePreset(def, preset);
    // The first result was edited to 1 and 42 at these places, so the original 800 and 1 show that
    // no merged object is kept and handed out again.
    EXPECT_EQ((int) again["filter"]["cutoff"], 800);
    EXPECT_EQ((double) again["layers"][0]["h"][0], 1.0);
}

TEST(MergePreset, BaseThatIsNotAnObjectTakesTheOverlay)
{
    // A base that is void, a number or an array has no keys to keep, so the result is the overlay
    // alone.
    for (const juce::var& base : {juce::var(), juce::var(3), parse("[1, 2]")})
    {
        const juce::var merged = mergePreset(base, parse(R"({"gain": 2, "filter": {"cutoff": 800}})"));
        EXPECT_EQ(text(merged), text(parse(R"({"gain": 2, "filter": {"cutoff": 800}})"))) << text(base);
    }
    // When neither side is an object, the base is returned as it is, here the 3.
    EXPECT_EQ((int) mergePreset(juce::var(3), juce::var()), 3);
}

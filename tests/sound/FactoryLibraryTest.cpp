/*
 * Checks the preset library embedded in the program against a hand-written table of banks,
 * colours, names and old-name aliases, then against rules for combos, the arpeggiator and the
 * compiled patches. The tests read one shared library object, loaded on first use. Tests that
 * judge settings or sound first merge a preset with the library's defaults, then pass the result
 * to the knob reader or the patch compiler. Position carries meaning throughout: a preset's index
 * is its bank times eight plus its slot.
 */
#include "sound/KnobTable.h"
#include "sound/Library.h"
#include "sound/PatchCompiler.h"

#include <gtest/gtest.h>

// The embedded resources; the generated header is private to the plug-in target.
namespace BinaryData
{
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);
}

using tarvex::Library;

namespace
{
// The factory library exactly as the program carries it.
const Library& shippedLibrary()
{
    // The lambda runs once, on the first call, and later calls get the same object. The returned
    // reference therefore stays valid for the rest of the test run.
    static const Library lib = []
    {
        int size = 0;
        // The call fills in size, and the text below is built from exactly that many bytes rather
        // than up to a terminator.
        const char* data = BinaryData::getNamedResource("presets_json", size);
        Library l;
        // Without the resource the library stays default-constructed, and the tests then see it in
        // that state instead of reading through a null pointer.
        if (data != nullptr)
            l.load(juce::String::fromUTF8(data, size));
        return l;
    }();
    return lib;
}

// The index goes straight into lib.presets without a bounds check, so callers must pass 0 to size
// minus one.
juce::var merged(const Library& lib, int i)
{
    return tarvex::mergePreset(lib.def, lib.presets[(size_t) i].data);
}

// Returns null when no id matches, so callers assert before dereferencing. The pointer refers to
// an element of what knobDefs() hands out and must not outlive it.
const tarvex::KnobDef* findKnob(const char* id)
{
    // Wrapping one side in a juce::String makes the comparison go by text; two plain char pointers
    // would compare by address.
    for (const auto& k : tarvex::knobDefs())
        if (juce::String(k.id) == id)
            return &k;
    return nullptr;
}

// Both numbers are zero-based rows of kBanks, Arpeggios being the eleventh and Live Combos the
// twentieth. Reordering the banks means changing them too.
constexpr int kArpBank = 10;
constexpr int kComboBank = 19;

// The expected contents of one bank. A row with more than eight names does not compile, but a
// shorter one leaves null pointers in the remaining slots, so each row has to be complete.
struct BankNames
{
    const char* name;
    const char* color;
    const char* presets[8];
};

// One row a bank, as the library lists them, laid out by hand.
// clang-format off
const BankNames kBanks[] {
    { "Analog 80", "#e0472b", { "Poly Brass 8", "Silk Strings", "Chorus Pad 86", "Jump Stack", "Analog Bass", "Lead 82", "Six Keys", "Blade Brass" } },
    { "Poly Vintage", "#c8cf6a", { "Vintage Poly Brass", "Velvet Pad", "Sync Lead X", "Pluck Keys", "Poly Mod Bell", "Analog Strings", "Fat Poly Bass", "Dreamscape" } },
    { "Legend Solo", "#d9733c", { "Classic Solo", "Fat 3-Osc Lead", "Funk Solo", "Singing Lead", "Pedal Bass", "Thin Lead 70", "Screaming Lead", "Wah Lead" } },
    { "Pads & Brass", "#d68b7b", { "Brass Section", "Synth Horns", "Soft Brass Pad", "Warm Pad", "Glass Pad", "Choir Pad 2000", "Sweep Pad", "Heaven Pad" } },
    { "Digital 80\xc2\xb7" "90", "#efa43a", { "Tine E.Piano", "Glass Bells", "Fantasy Air", "House Organ", "FM Slap Bass", "FM Marimba", "Pizz Strings", "Crystal Harp" } },
    { "FM Pianos", "#b8a5e0", { "Classic Tine EP", "Tine Ballad", "FM Reed EP", "FM Grand", "Glass Tine EP", "FM Ballad Bass", "FM Funk Keys", "Bright Tine EP" } },
    { "Bells", "#d0d4dc", { "FM Bells", "Fantasy Bells", "Crystal Bells", "Synth Bell", "Tubular FM Bells", "Celesta", "Soft Bells", "Glockenspiel" } },
    { "90\xc2\xb7" "2000", "#e6dec4", { "Trance Super", "Hoover 95", "Shimmer Pluck", "Vox Choir", "Reese Bass", "Acid Line", "Euro Stab", "Gated Pad" } },
    { "Modern Synths", "#57c2e6", { "Future Bass Saw", "Neo Pluck", "Hyper Lead", "Wobble Bass", "Analog Poly 2026", "Dream Keys", "Synthwave Night", "808 Sub Glide" } },
    { "Worship Pads", "#ffd36e", { "Shimmer Worship", "Glory Pad", "Heaven Strings", "Atmos Swell", "Felt Air Keys", "Ambient Choir", "Infinite Pad", "Sunrise Pad" } },
    { "Arpeggios", "#ff7aa8", { "Retro Arp 84", "Arp 86", "Berlin Sequence", "FM Bell Arp", "Trance Gate Arp", "Pluck Arp 2026", "Worship Arp", "Octave Bass 80s" } },
    { "Cinematic", "#79a6bb", { "Dust Field", "Abyss Drone", "Glass Horizon", "Dark Brass", "Retro Pulse 84", "Space Organ", "Tension Strings", "Deep Space Bell" } },
    { "FX", "#7fc6a2", { "Laser Zap", "Riser 8s", "Downlifter", "Space Siren", "Robot Bleeps", "Metal Ring", "Wind Storm", "Sci-Fi Drone" } },
    { "Modern Pads", "#9b8cff", { "Silk Wide Pad", "Motion Pad", "Analog Dream Pad", "Airy Choir Pad", "Dark Ambient Pad", "Warm Strings Pad", "Sweep Rise Pad", "Glow Worship Pad" } },
    { "E-Pianos", "#f2b880", { "Suitcase Tremolo", "Stage Tine Soft", "Reed Bark 70", "Ballad Keys Chorus", "Neo Soul EP", "Gospel EP Drive", "Lo-Fi Tape EP", "Crystal EP Pad" } },
    { "Organs", "#c97b4a", { "Gospel Drawbars", "Jazz Club Organ", "Full Rock Organ", "Ballad Organ", "Church Pipe Organ", "Combo Organ 60s", "Worship Organ Pad", "Rotary Lead Organ" } },
    { "Hybrid Brass", "#ffb347", { "Hybrid Analog Brass", "Stab Brass 80", "Soft Horn Section", "Fanfare Brass", "Brass Swell", "Funk Brass Hits", "Unison Power Brass", "Velvet Brass Pad" } },
    { "Leads", "#ff5f6d", { "Smooth Saw Lead", "Gospel Synth Lead", "Portamento Square", "Sync Scream 2", "Breathy Flute Lead", "Fat Detune Lead", "PWM Solo", "Chip Lead 8-Bit" } },
    { "Synth Basses", "#4fd1a5", { "Deep Sub Bass", "Round Analog Bass", "Punch Saw Bass", "Pluck Bass 80", "Gospel Synth Bass", "Acid Squelch", "Rubber Funk Bass", "Wide Reese 2026" } },
    { "Live Combos", "#e8e3d0", { "Piano + Pad", "Neo Soul + Strings", "Bass | Lead", "Bass | Hybrid Brass", "Organ + Worship Pad", "Brass + Strings", "Sub | Piano", "EP + Shimmer Bells" } },
};
// clang-format on

const std::pair<const char*, const char*> kAliases[]{
    {"Chorus Pad 106", "Chorus Pad 86"},
    {"Polysix Keys", "Six Keys"},
    {"CS-80 Blade", "Blade Brass"},
    {"Rev2 Poly Brass", "Vintage Poly Brass"},
    {"Rev2 Velvet Pad", "Velvet Pad"},
    {"Rev2 Sync Lead", "Sync Lead X"},
    {"Rev2 Pluck Keys", "Pluck Keys"},
    {"Rev2 Poly Mod", "Poly Mod Bell"},
    {"Rev2 Strings", "Analog Strings"},
    {"Rev2 Fat Bass", "Fat Poly Bass"},
    {"Rev2 Dreamscape", "Dreamscape"},
    {"Taurus Bass", "Pedal Bass"},
    {"DX Rhodes", "Classic Tine EP"},
    {"FM Wurli", "FM Reed EP"},
    {"DX Grand", "FM Grand"},
    {"Glass Rhodes", "Glass Tine EP"},
    {"Lately Bass", "FM Ballad Bass"},
    {"FM Clav", "FM Funk Keys"},
    {"Dyno EP", "Bright Tine EP"},
    {"DX Bells", "Tubular FM Bells"},
    {"Acid 303", "Acid Line"},
    {"Arp 106", "Arp 86"},
    {"Thorn Dust", "Dust Field"},
};
} // namespace

TEST(FactoryLibrary, HasTwentyBanksOfEightNamedPresetsInOrder)
{
    const Library& lib = shippedLibrary();
    // These two checks stop the test on a mismatch, because the loops below index both lists by
    // position: 20 banks of 8 make 160 presets.
    ASSERT_EQ(lib.banks.size(), std::size(kBanks));
    ASSERT_EQ(lib.presets.size(), 160u);
    for (size_t b = 0; b < std::size(kBanks); ++b)
    {
        // Two bank names hold a middle dot spelled as the UTF-8 bytes C2 B7, hence fromUTF8. Their
        // literals are split after the dot, since a hex escape would otherwise swallow the digits
        // of the "90" that follows.
        EXPECT_EQ(lib.banks[b].name, juce::String::fromUTF8(kBanks[b].name)) << b;
        EXPECT_EQ(lib.banks[b].color, kBanks[b].color) << b;
        for (size_t p = 0; p < 8; ++p)
        {
            // Presets lie in one flat list, so bank 10, slot 1 is entry 81.
            const auto& info = lib.presets[b * 8 + p];
            EXPECT_EQ(info.name, kBanks[b].presets[p]) << b * 8 + p;
            EXPECT_EQ(info.bank, (int) b) << info.name;
            EXPECT_TRUE(info.ref.isNotEmpty()) << info.name;
            // A name maps to a single index, so if two presets shared one, at least one of the two
            // positions would fail here.
            EXPECT_EQ(lib.indexOf(info.name), (int) (b * 8 + p)) << "name used twice: " << info.name;
        }
    }
    // "Arp 86" is entry 81, which is bank 10 and slot 1. Counting from A as bank 0 gives K, and
    // slots are shown from 1, giving 2.
    EXPECT_EQ(tarvex::pnum(lib.indexOf("Arp 86")), "K2");
}

TEST(FactoryLibrary, EveryOldNameLeadsToItsPreset)
{
    const Library& lib = shippedLibrary();
    // The next line dereferences the dynamic object, which exists only if this holds.
    ASSERT_TRUE(lib.aliases.isObject());
    // The loop below finds aliases that are missing or point elsewhere; only the count reveals an
    // extra one in the library that kAliases does not list.
    EXPECT_EQ(lib.aliases.getDynamicObject()->getProperties().size(), (int) std::size(kAliases));
    for (const auto& [oldName, current] : kAliases)
    {
        const int i = lib.indexOf(current);
        // Stops on an unknown current name. Otherwise two failed lookups could return the same
        // value and pass the comparison below.
        ASSERT_GE(i, 0) << current;
        EXPECT_EQ(lib.indexOf(oldName), i) << oldName;
    }

    // The var shares ownership of the object, so properties set through getDynamicObject() are the
    // ones migrateNames sees and the checks read back.
    juce::var stored(new juce::DynamicObject());
    stored.getDynamicObject()->setProperty("name", "DX Rhodes");
    // A placeholder that differs from the expected ref, so the last check proves that migration
    // replaces the ref along with the name.
    stored.getDynamicObject()->setProperty("ref", "x");
    lib.migrateNames(stored);
    EXPECT_EQ(stored["name"].toString(), "Classic Tine EP");
    EXPECT_EQ(stored["ref"].toString(), "classic E.Piano 1");
}

TEST(FactoryLibrary, CombosNameExistingSoundsAndOnlyTheComboBankHasThem)
{
    const Library& lib = shippedLibrary();
    for (size_t i = 0; i < lib.presets.size(); ++i)
    {
        const auto& info = lib.presets[i];
        const juce::var combo = info.data["combo"];
        if (info.bank != kComboBank)
        {
            // Reading an absent property from a var yields a void value, so this demands that the
            // preset has no combo entry at all.
            EXPECT_TRUE(combo.isVoid()) << info.name;
            continue;
        }
        ASSERT_TRUE(combo.isObject()) << info.name;
        // A combo refers to its second sound by name, so renaming that preset without an alias
        // makes this lookup fail.
        const int b = lib.indexOf(combo["b"].toString());
        ASSERT_GE(b, 0) << info.name << " names " << combo["b"].toString();
        // The second sound must be a plain preset; a combo naming another combo would nest.
        EXPECT_NE(lib.presets[(size_t) b].bank, kComboBank) << info.name;
        // The split note is checked only in split mode, with both limits, 24 and 96, allowed.
        if (combo["mode"].toString() == "split")
        {
            const int note = (int) combo["split"];
            EXPECT_TRUE(note >= 24 && note <= 96) << info.name;
        }
    }
}

TEST(FactoryLibrary, OnlyTheArpeggioBankSwitchesTheArpeggiatorOn)
{
    const Library& lib = shippedLibrary();
    const tarvex::KnobDef* arpOn = findKnob("arpOn");
    ASSERT_NE(arpOn, nullptr);
    for (size_t i = 0; i < lib.presets.size(); ++i)
    {
        // The knob is read from the merged patch and not from the preset's own data, so a value
        // coming from lib.def counts as well. The switch is a float here, with anything above one
        // half taken as on.
        const bool on = tarvex::knobValueFromPatch(*arpOn, merged(lib, (int) i)) > 0.5f;
        // This works in both directions: an arpeggio preset with the switch off fails just like
        // any other preset with it on.
        EXPECT_EQ(on, lib.presets[i].bank == kArpBank) << lib.presets[i].name;
    }
}

TEST(FactoryLibrary, EveryPresetCompilesToAudibleLayersWithKnobsInRange)
{
    const Library& lib = shippedLibrary();
    for (size_t i = 0; i < lib.presets.size(); ++i)
    {
        const juce::var preset = merged(lib, (int) i);
        const auto& name = lib.presets[i].name;
        const tarvex::PatchPtr patch = tarvex::makePatch(preset);
        // The checks below dereference the patch, so a null one ends the test at this preset.
        ASSERT_NE(patch, nullptr) << name;
        EXPECT_GE(patch->layers.size(), 1u) << name;
        EXPECT_GT(patch->gain, 0.0f) << name;
        int units = 0;
        for (const auto& layer : patch->layers)
        {
            // Adds up unison over the layers, as the limit applies to the whole patch: layers of
            // 7, 7 and 2 reach 16 and pass, while 7, 7 and 3 do not.
            units += layer.unison;
            EXPECT_GT(layer.gain, 0.0f) << name;
            if (layer.kind == tarvex::kHarm || layer.kind == tarvex::kSync)
            {
                EXPECT_NE(layer.table, nullptr) << name << ": a table layer without its table is silent";
            }
        }
        EXPECT_LE(units, 16) << name << ": oscillator units per voice";

        // A stored value the host parameter would clamp means the preset does not sound as written.
        for (const auto& k : tarvex::knobDefs())
        {
            // Knobs with an empty path are left out; the range check covers those that name a
            // place in the patch.
            if (juce::String(k.path).isEmpty())
                continue;
            const float v = tarvex::knobValueFromPatch(k, preset);
            // Both ends of the range are allowed, and a NaN fails because neither comparison holds
            // for it.
            EXPECT_TRUE(v >= k.min && v <= k.max) << name << ": " << k.id << " = " << v;
        }
    }
}

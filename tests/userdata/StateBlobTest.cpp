/*
 * Checks the saved plugin state as text: stateToText writes it and readState reads it back against
 * a small preset library. The tests start from sampleState or from handwritten JSON, and cover the
 * round trip, the layout of the text, how a preset is found again, and which damage is tolerated
 * or refused. A missing or mistyped optional part is marked absent, while a blob that is not valid
 * JSON with an object under "base" gives no state at all. PageEndBytes adds a memory trap that
 * shows whether the reader strays past the end of the text.
 */
#include "MemoriesTestKit.h"
#include "userdata/PluginState.h"
#include "userdata/UserFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace
{
// The tests rely on its order: index 0 is "First" with number A1, index 1 is "Warm Pad" with
// number A2, which also answers to the older name "Old Pad".
tarvex::Library tinyLibrary()
{
    tarvex::Library library;
    library.load(kTinyLibrary);
    return library;
}

// Passes the exact byte count, so a NUL inside the text reaches the reader instead of ending the
// text early.
std::optional<tarvex::PluginState> readText(const std::string& text, const tarvex::Library& library)
{
    return tarvex::readState(text.data(), (int) text.size(), library);
}

tarvex::PluginState sampleState()
{
    tarvex::PluginState s;
    s.presetIdx = 1;
    s.memIdx = 4;
    s.num = "M5";
    s.name = "Warm Pad";
    // The line break must come out escaped for the saved text to stay on one line, and the
    // two-byte character tests UTF-8. CharPointer_UTF8 is needed because juce::String expects
    // plain ASCII from a bare char pointer.
    s.ref = juce::String(juce::CharPointer_UTF8("line\nwith break \xc2\xb7 edited"));
    s.bank = 0;
    s.base = juce::JSON::parse(R"({"filter": {"cutoff": 1500}, "mono": true})");
    // Adding the index keeps knobs with equal defaults apart, so swapped values would show: a
    // default of 1 gives 0.53 at index 3 and 0.54 at index 4.
    for (size_t j = 0; j < s.values.size(); ++j)
        s.values[j] = tarvex::knobDefs()[j].defaultValue * 0.5f + 0.01f * (float) j;
    s.mono = true;
    s.live = juce::JSON::parse(R"({"b": "First", "layerMode": 2, "splitNote": 55})");
    s.bFromCombo = true;
    s.expression = juce::JSON::parse(R"({"polyAt": true})");
    s.tuning = juce::JSON::parse(R"({"transpose": -3, "a4": 442.5})");
    s.uiW = 1100;
    s.uiH = 640;
    s.bypass = true;
    return s;
}
} // namespace

TEST(StateBlob, RoundTripKeepsEveryField)
{
    const auto library = tinyLibrary();
    const auto saved = sampleState();
    const juce::String text = tarvex::stateToText(saved);
    const auto restored = readText(text.toStdString(), library);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->presetIdx, 1);
    EXPECT_EQ(restored->memIdx, 4);
    EXPECT_EQ(restored->num, "M5");
    EXPECT_EQ(restored->name, saved.name);
    EXPECT_EQ(restored->ref, saved.ref);
    // Compared as JSON text, because two juce::var objects are equal only if they hold the same
    // object, and the restored one was parsed anew.
    EXPECT_EQ(juce::JSON::toString(restored->base), juce::JSON::toString(saved.base));
    for (size_t j = 0; j < saved.values.size(); ++j)
    {
        EXPECT_TRUE(restored->hasValue[j]);
        // Exact equality on purpose: the text has to carry enough digits to give back the same
        // float, or a sound would drift with repeated saving and loading.
        EXPECT_EQ(restored->values[j], saved.values[j]) << tarvex::knobDefs()[j].id;
    }
    EXPECT_TRUE(restored->mono);
    EXPECT_EQ(restored->live["splitNote"].toString(), "55");
    EXPECT_TRUE(restored->bFromCombo);
    EXPECT_EQ(juce::JSON::toString(restored->expression), juce::JSON::toString(saved.expression));
    EXPECT_EQ(juce::JSON::toString(restored->tuning), juce::JSON::toString(saved.tuning));
    EXPECT_EQ(restored->uiW, 1100);
    EXPECT_EQ(restored->uiH, 640);
    EXPECT_EQ(restored->bypass, std::optional<bool>(true));

    // Only an instrument with a bypass switch of its own (VST3) writes one.
    auto withoutSwitch = saved;
    // An unset switch must leave no key behind. Writing false instead would make "no switch" and
    // "switch off" look the same on reading.
    withoutSwitch.bypass.reset();
    const std::string text2 = tarvex::stateToText(withoutSwitch).toStdString();
    EXPECT_EQ(text2.find("\"bypass\""), std::string::npos);
    EXPECT_FALSE(readText(text2, library)->bypass.has_value());
}

TEST(StateBlob, IsOneLineWithoutNulWithKeysInOrder)
{
    const juce::String text = tarvex::stateToText(sampleState());
    const std::string bytes = text.toStdString();
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);

    // The opening brace takes position 0, so even the first key must lie beyond this start value.
    size_t last = 0;
    for (const char* key : {"\"version\"", "\"presetIdx\"", "\"memIdx\"", "\"num\"", "\"name\"", "\"ref\"", "\"bank\"",
                            "\"base\"", "\"values\"", "\"live\"", "\"bFromCombo\"", "\"expression\"", "\"tuning\"",
                            "\"uiW\"", "\"uiH\"", "\"bypass\""})
    {
        // This finds the first occurrence, nested or not. A knob or sample key that shares a
        // top-level name and stands ahead of it would be measured instead.
        const size_t at = bytes.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

TEST(StateBlob, NameChoosesThePresetAndOldNamesMigrate)
{
    const auto library = tinyLibrary();
    struct Case
    {
        const char* blob;
        int presetIdx;
        const char* name;
        const char* ref;
        const char* num;
    };
    // A known name beats presetIdx, and an old name brings the current name and reference text
    // with it. An unknown name is kept, and the index is clamped to the library: 999 and 1e300
    // become 1, -7 becomes 0. With memIdx -1 the number comes from the preset found; from 0
    // upwards it is the blob's own "num".
    const Case cases[] = {
        {R"({"name": "Warm Pad", "ref": "x", "presetIdx": 0, "memIdx": -1, "base": {}})", 1, "Warm Pad", "x", "A2"},
        {R"({"name": "Old Pad", "ref": "old", "presetIdx": 0, "memIdx": -1, "base": {}})", 1, "Warm Pad", "pad ref",
         "A2"},
        {R"({"name": "Gone", "ref": "g", "presetIdx": 999, "memIdx": -1, "base": {}})", 1, "Gone", "g", "A2"},
        {R"({"name": "Gone", "ref": "g", "presetIdx": -7, "memIdx": -1, "base": {}})", 0, "Gone", "g", "A1"},
        {R"({"name": "Gone", "presetIdx": 1e300, "memIdx": 2, "num": "M3", "base": {}})", 1, "Gone", "", "M3"},
        {R"({"name": "First", "base": {}})", 0, "First", "", ""}, // missing memIdx reads as 0: "num" taken
    };
    for (const auto& c : cases)
    {
        const auto s = readText(c.blob, library);
        ASSERT_TRUE(s.has_value()) << c.blob;
        EXPECT_EQ(s->presetIdx, c.presetIdx) << c.blob;
        EXPECT_EQ(s->name, c.name) << c.blob;
        EXPECT_EQ(s->ref, c.ref) << c.blob;
        EXPECT_EQ(s->num, c.num) << c.blob;
    }
}

TEST(StateBlob, MissingValuesAndLiveAreMarkedAbsent)
{
    const auto library = tinyLibrary();
    // The four knobs named here are indices 0 to 3, and index 4 is left out. 1e999 overflows a
    // double to infinity. "live", "expression" and "tuning" have the wrong type, which drops those
    // parts but not the whole state.
    const auto s = readText(R"({"name": "First", "base": {}, "values": {"cutoff": 500, "res": null, "env": "0.3",
        "fa": 1e999}, "live": 5, "bFromCombo": true, "expression": [true], "tuning": 3})",
                            library);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->hasValue[0]);
    EXPECT_EQ(s->values[0], 500.0f);
    EXPECT_FALSE(s->hasValue[1]); // null
    EXPECT_TRUE(s->hasValue[2]);  // text read as a number
    EXPECT_FLOAT_EQ(s->values[2], 0.3f);
    EXPECT_FALSE(s->hasValue[3]); // not finite
    EXPECT_FALSE(s->hasValue[4]); // missing
    EXPECT_FALSE(s->mono);
    EXPECT_TRUE(s->live.isVoid());
    EXPECT_FALSE(s->bFromCombo); // only read together with "live"
    EXPECT_TRUE(s->expression.isVoid());
    EXPECT_TRUE(s->tuning.isVoid());
    EXPECT_EQ(s->uiW, 0);
}

TEST(StateBlob, MalformedBlobsGiveNothing)
{
    const auto library = tinyLibrary();
    const std::string good = tarvex::stateToText(sampleState()).toStdString();
    // Far deeper than a parser that calls itself for each bracket could follow on an ordinary
    // stack, so the reader must give up on the depth before it gets there.
    const std::string deep = "{\"base\": " + std::string(200000, '[') + "}";
    const std::string deepInBase = "{\"base\": {\"x\": " + std::string(100, '{') + "}}";
    std::string badUtf8 = good;
    // Goes inside the name, between "Wa" and "rm", so the JSON around it stays intact and the
    // encoding alone is at fault.
    badUtf8.insert(good.find("Warm") + 2, "\xc3\x28"); // a lead byte followed by no continuation
    std::string lone = good;
    lone.back() = '\xf0'; // truncated four-byte sequence at the very end

    // Cutting a single byte removes the closing brace, the smallest possible truncation. The last
    // text has its length spelled out to keep the NUL in the middle.
    const std::string cases[] = {"",
                                 "null",
                                 "{}",
                                 "[]",
                                 R"({"base": 1})",
                                 R"({"base": []})",
                                 "\"text\"",
                                 good.substr(0, good.size() / 2),
                                 good.substr(0, good.size() - 1),
                                 badUtf8,
                                 lone,
                                 deep,
                                 deepInBase,
                                 std::string("\xff\xfe{\0\"", 5)};
    for (const auto& blob : cases)
        EXPECT_FALSE(readText(blob, library).has_value()) << blob.substr(0, 80);

    EXPECT_FALSE(tarvex::readState(nullptr, 100, library).has_value());
    // A size of zero means no state, even though the pointer leads to a good one; it is not a
    // request to look for the NUL, as a negative size is.
    EXPECT_FALSE(tarvex::readState(good.data(), 0, library).has_value());
    // A negative size reads up to the first NUL.
    EXPECT_TRUE(tarvex::readState(good.c_str(), -1, library).has_value());
}

namespace
{
/** Bytes at the very end of a readable page, with a page behind them that cannot be read: reading
    one byte past them ends the test program. */
class PageEndBytes
{
public:
    // Takes enough whole pages for the bytes plus one guard page. With 4096-byte pages and 5
    // bytes, total is 8192 and start is base + 4091, so the last byte sits at offset 4095 and
    // offset 4096 cannot be read.
    explicit PageEndBytes(const std::string& bytes)
        : page((size_t)::sysconf(_SC_PAGESIZE)), total((bytes.size() / page + 2) * page),
          base(static_cast<char*>(::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
        ::mprotect(base + total - page, page, PROT_NONE);
        // Counts back from the guard page, so the bytes touch it whatever their length. Placed at
        // the front of the page, they would leave readable slack that hides an overrun.
        start = base + total - page - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
    }
    ~PageEndBytes() { ::munmap(base, total); }
    const char* data() const { return start; }

private:
    // Members are initialised in the order declared here: total is worked out from page, and base
    // is mapped with total. Reordering them would use values not yet set.
    size_t page, total;
    char* base;
    char* start = nullptr;
};
} // namespace

// JUCE's VST3 wrapper strips its trailer from the state by the size the trailer claims; a damaged
// size reaches the instrument as a length far beyond the state's end, or a negative one. The text
// is read up to its NUL and never past it.
TEST(StateBlob, ReadsNoFurtherThanTheTextsNulWhateverLengthItIsGiven)
{
    const auto library = tinyLibrary();
    const std::string text = tarvex::stateToText(sampleState()).toStdString();
    // The added NUL is the last readable byte, so a reader that steps over it faults at once.
    const PageEndBytes bytes(text + '\0');
    // The first length stops short of the NUL and the second includes it, while the next two claim
    // bytes in or beyond the guard page. INT_MIN is there because negating it overflows an int.
    for (const int size :
         {(int) text.size(), (int) text.size() + 1, (int) text.size() + 4096, 0x7fffffff, -1, -1000, INT_MIN})
    {
        const auto state = tarvex::readState(bytes.data(), size, library);
        ASSERT_TRUE(state.has_value()) << "length " << size;
        EXPECT_EQ(state->name, "Warm Pad") << "length " << size;
    }
}

TEST(StateBlob, ModerateNestingStillParses)
{
    // With the two outer objects this nests 42 levels, all properly closed, and guards against a
    // depth limit set so low that it rejects real states.
    const std::string nested = "{\"base\": {\"x\": " + std::string(40, '[') + std::string(40, ']') + "}}";
    EXPECT_TRUE(readText(nested, tinyLibrary()).has_value());
    // Brackets inside texts do not count as nesting.
    const std::string inText = "{\"name\": \"" + std::string(500, '[') + "\", \"base\": {}}";
    EXPECT_TRUE(readText(inText, tinyLibrary()).has_value());
}

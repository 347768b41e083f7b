/*
 * Checks readScale, which turns the text of a scale file and an optional key mapping into one
 * pitch per key, held as semitones from 440 Hz. goodCases pairs such texts with a formula for the
 * frequency of a key, worked out from the ratio tables here and not through readScale, and the
 * first test compares both key by key. The second test demands exact equality with equal
 * temperament. The last feeds in broken texts and expects one precise error line, with equal
 * temperament left in place of the refused scale.
 */
#include "userdata/ScaleFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
using tarvex::KeyPitches;
using tarvex::readScale;

// No real frequency is negative, so this value cannot collide with a pitch. It is handed on
// unchanged, never calculated with, which is why the test may compare it with ==.
constexpr double kNotSounding = -1.0;

// Rounds towards minus infinity, where C++ integer division rounds towards zero. Keys below the
// middle note need this: key 59 against key 60 gives -1 / 12, which must be period -1, not period
// 0.
int floorDiv(int a, int b)
{
    return (int) std::floor((double) a / b);
}
// Remainder that matches floorDiv, in 0..b-1 for a positive b, so it can index a table directly.
// For a = -1 and b = 12 it is -1 + 12 = 11, the top degree of the period below; the % operator
// would give -1 and read before the table.
int floorMod(int a, int b)
{
    return a - floorDiv(a, b) * b;
}

/** Hz from a pitch the scale defines, or kNotSounding outside the keyboard's 1 Hz..20 kHz. */
double audible(double hz)
{
    return hz >= 1.0 && hz <= 20000.0 ? hz : kNotSounding;
}

// One accepted pair of texts with what must come out of it. The order of the fields matters,
// because goodCases fills them by position.
struct GoodCase
{
    const char* name;
    std::string scl;
    // Lines in order: map size, first key, last key, middle key, reference key, its frequency,
    // formal octave degree, then one degree or x per map entry. A map size of 0 means linear
    // mapping, without entries.
    std::string kbm;
    const char* description;
    // Worked out apart from readScale, so that a mistake in the reader cannot also hide in the
    // expectation.
    std::function<double(int key)> hz; // kNotSounding for a key that must stay silent
};

// Just intonation of C major around C4 = 264 Hz, so that A4 (5/3) is 440 Hz.
const double kJust[12] = {1.0,       16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3,
                          45.0 / 32, 3.0 / 2,   8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8};
// A just tritave scale (13 notes to 3/1); key 69 is degree 9, 15/7, so degree 0 at key 60 is 440 × 7/15.
const double kTritave[13] = {1.0,     27.0 / 25, 25.0 / 21, 9.0 / 7, 7.0 / 5,   75.0 / 49, 5.0 / 3,
                             9.0 / 5, 49.0 / 25, 15.0 / 7,  7.0 / 3, 63.0 / 25, 25.0 / 9};
// Pythagorean major on the white keys only.
const double kPythagorean[7] = {1.0, 9.0 / 8, 81.0 / 64, 4.0 / 3, 3.0 / 2, 27.0 / 16, 243.0 / 128};
// Scale degree by semitones above C, with -1 for a black key. A is 9 semitones up and gives degree
// 5, the 27/16 in kPythagorean.
const int kWhiteDegree[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};

// Most formulas share one shape: the anchor frequency, times the ratio of the degree within the
// period, times the period raised to the number of whole periods from the middle key. floorMod
// picks the degree and floorDiv the period.
std::vector<GoodCase> goodCases()
{
    // The first case gathers what the reader must tolerate: spaces around the description, an
    // indented comment, words after the count or a pitch, and a remark stuck to a value. It needs
    // no audible(), since keys 0 to 127 lie between about 8 Hz and 12.5 kHz.
    return {
        {"equal temperament in cents with comments, remarks, blank and CRLF lines",
         "! et.scl\r\n!\r\n  Twelve equal  \r\n ! a comment between\r\n 12 notes\r\n\r\n100.0 semitone\r\n200.\r\n"
         "300.000\r\n! mid-list comment\r\n400.0\r\n500.0!remark\r\n600.0\r\n700.0\r\n800.0\r\n900.0\r\n1000.0\r\n"
         "1100.0\r\n2/1 octave\r\n",
         "", "Twelve equal", [](int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }},
        {"just intonation in ratios, a bare integer for the octave",
         "!\n\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2\n", "", "",
         [](int key)
         { return audible(264.0 * kJust[floorMod(key - 60, 12)] * std::pow(2.0, floorDiv(key - 60, 12))); }},
        {"an odd period: thirteen notes to the tritave",
         "Tritave\n13\n27/25\n25/21\n9/7\n7/5\n75/49\n5/3\n9/5\n49/25\n15/7\n7/3\n63/25\n25/9\n3/1\n", "", "Tritave",
         [](int key) {
             // Key 69 gives degree 9 in period 0, so 440 × 7/15 × 15/7 = 440 Hz. Key 127 is 67
             // steps up, 5 periods and degree 2, near 59 kHz, and must therefore be silent.
             return audible(440.0 * 7.0 / 15.0 * kTritave[floorMod(key - 60, 13)] *
                            std::pow(3.0, floorDiv(key - 60, 13)));
         }},
        {"an odd period in cents: a fifth, then 1900 cents", "Fifths\n2\n700.0\n1900.0\n", "", "Fifths",
         [](int key)
         {
             // Key 69 is 4 periods and one fifth up from key 60: 8300 cents.
             const double cents = floorDiv(key - 60, 2) * 1900.0 + (floorMod(key - 60, 2) == 1 ? 700.0 : 0.0);
             // Taking off 8300 cents puts key 69 at 440 Hz. Key 58 then lies at -1900 cents, about
             // 1.2 Hz, and still sounds, while key 57 at -3100 cents falls to about 0.6 Hz and is
             // silent.
             return audible(440.0 * std::pow(2.0, (cents - 8300.0) / 1200.0));
         }},
        {"no notes: the unison alone", "Drone\n0\n", "", "Drone", [](int) { return 440.0; }},
        {"negative cents and a descending period", "Down\n2\n-100.0\n-200.0\n", "", "Down",
         [](int key) { return audible(440.0 * std::pow(2.0, -(key - 69) / 12.0)); }},
        {"white keys only, the black keys and keys outside 21..108 left out",
         "Pythagorean\n7\n9/8\n81/64\n4/3\n3/2\n27/16\n243/128\n2/1\n",
         "! white.kbm\n12\n21\n108\n60\n69\n440.0\n7\n! mapping\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", "Pythagorean",
         [](int key)
         {
             const int degree = kWhiteDegree[floorMod(key - 60, 12)];
             // The degree test has to come before the table lookup below, because a black key
             // carries -1, which is no valid index.
             if (key < 21 || key > 108 || degree < 0)
                 return kNotSounding;
             // A4 is degree 5, 27/16, so C4 is 440 × 16/27.
             return 440.0 * 16.0 / 27.0 * kPythagorean[degree] * std::pow(2.0, floorDiv(key - 60, 12));
         }},
        {"keys beyond a five-entry mapping repeat it an octave up, entries missing at the end left out",
         "Twelve\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n1200.0\n",
         "6\n0\n127\n60\n60\n260\n0\n0\n2\n4\n7\n9\n", "Twelve",
         [](int key)
         {
             // The map size is 6 but five entries are listed, so the sixth place is marked -1 for
             // unmapped.
             const int pentatonic[6] = {0, 2, 4, 7, 9, -1};
             // Key 65 lands on index 5 and stays silent; key 66 wraps to index 0 one repeat
             // higher, at 520 Hz.
             const int step = pentatonic[floorMod(key - 60, 6)];
             if (step < 0)
                 return kNotSounding;
             // The formal octave degree in this mapping is 0, yet each repeat is expected to rise
             // by the scale's own period, 12 steps. Key 58 is entry 4 one repeat down: 9 - 12 = -3
             // steps from 260 Hz.
             return audible(260.0 * std::pow(2.0, (step + 12 * floorDiv(key - 60, 6)) / 12.0));
         }},
        {"a formal octave other than the period: every key a fifth above the one below",
         "Twelve\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n1200.0\n",
         "1\n0\n127\n60\n60\n261.5\n7\n0\n", "Twelve",
         [](int key) { return audible(261.5 * std::pow(2.0, (key - 60) * 700.0 / 1200.0)); }},
        {"linear mapping between 36 and 96 around key 62 at 300 Hz",
         "Twelve\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n1200.0\n",
         "0\n36\n96\n62\n62\n300.0\n12\n", "Twelve",
         [](int key) { return key < 36 || key > 96 ? kNotSounding : 300.0 * std::pow(2.0, (key - 62) / 12.0); }},
        {"a mapping entry past the scale lies a period up; the reference note outside first..last still anchors",
         "Five\n5\n200.0\n400.0\n700.0\n900.0\n1200.0\n", "2\n60\n80\n60\n50\n200.0\n5\n0\n7\n", "Five",
         [](int key)
         {
             if (key < 60 || key > 80)
                 return kNotSounding;
             // Entry 1 is degree 7 = degree 2 one period up: 1600 cents; key 50 (10 keys below 60, entry 0)
             // lies 5 formal octaves under degree 0, so key 60 is 200 Hz × 2^5.
             const double cents = floorDiv(key - 60, 2) * 1200.0 + (floorMod(key - 60, 2) == 1 ? 1600.0 : 0.0);
             // The pitch climbs so fast that the 20 kHz limit silences most of the mapped range:
             // keys 60, 61 and 62 come to 6400, about 16127 and 12800 Hz, while keys 63 and 64
             // already exceed it.
             return audible(200.0 * 32.0 * std::pow(2.0, cents / 1200.0));
         }},
    };
}
} // namespace

TEST(ScaleFile, EveryMappedKeyGetsTheScalesPitch)
{
    for (const auto& c : goodCases())
    {
        SCOPED_TRACE(c.name);
        const auto reading = readScale(c.scl, c.kbm);
        // A refused scale carries equal temperament, so the pitches alone could not tell a refusal
        // from success in the first case. ASSERT also ends the whole test here, leaving later
        // cases unchecked.
        ASSERT_TRUE(reading.ok()) << reading.error;
        EXPECT_EQ(reading.description, c.description);
        for (int key = 0; key < KeyPitches::kNumKeys; ++key)
        {
            const double hz = c.hz(key);
            if (hz == kNotSounding)
            {
                EXPECT_FALSE(reading.pitches.sounds(key)) << "key " << key;
                continue;
            }
            ASSERT_TRUE(reading.pitches.sounds(key)) << "key " << key;
            // Semitones are counted from A4, so 440 Hz is 0 and 880 Hz is 12. The tolerance of
            // 0.001 is a tenth of a cent, room for rounding between ratios and logarithms.
            const double expectedSemitones = 12.0 * std::log2(hz / 440.0);
            EXPECT_NEAR(reading.pitches.semitones[(size_t) key], expectedSemitones, 0.001) << "key " << key;
        }
    }
}

// Compares without a tolerance, unlike the test above: a player who loads a plain twelve-step
// scale must get the very same numbers as with no scale loaded. The mapping argument is left out,
// so this also covers its default.
TEST(ScaleFile, TwelveEqualStepsGiveEqualTemperamentExactly)
{
    std::string scl = "12-tet\n12\n";
    for (int step = 1; step <= 12; ++step)
        scl += std::to_string(step * 100) + ".0\n";
    const auto reading = readScale(scl);
    ASSERT_TRUE(reading.ok()) << reading.error;
    EXPECT_EQ(reading.pitches.semitones, KeyPitches::equalTemperament().semitones);
}

TEST(ScaleFile, BrokenFilesAreRefusedWithOneLine)
{
    // A valid scale, so that a mapping error reported beside it can come from nothing but the
    // mapping.
    const std::string twelve =
        "Twelve\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";
    const std::string mappingHead = "12\n0\n127\n60\n69\n440.0\n12\n";
    // Each of the 1025 notes is well formed and the count is truthful, leaving the limit of 1024
    // as the sole reason to refuse.
    std::string manyNotes = "Many\n1025\n";
    for (int n = 1; n <= 1025; ++n)
        manyNotes += std::to_string(n) + ".0\n";
    std::string oversized = "Large\n1\n2/1\n";
    // Padding with line breaks adds size without adding notes. Together with justFits this pins
    // the limit to the byte: kMaxScaleTextBytes passes, one more is refused.
    oversized.resize(tarvex::kMaxScaleTextBytes + 1, '\n');
    std::string justFits = "Large\n1\n2/1\n";
    justFits.resize(tarvex::kMaxScaleTextBytes, '\n');
    ASSERT_TRUE(readScale(justFits).ok());

    struct Broken
    {
        std::string scl, kbm;
        const char* error;
    };
    // Texts with a NUL inside are given an explicit length, since a plain literal would end at the
    // NUL and hide it. Four hundred nines overflow a double, so that line counts as unreadable,
    // not as beyond 100000 cents. With three of twelve entries listed, key 69 falls on entry 9 and
    // has no pitch to anchor to.
    const Broken cases[] = {
        {"", "", "Scale refused: the note count is missing"},
        {"! only a comment\n", "", "Scale refused: the description line is missing"},
        {"Name\n! no count\n", "", "Scale refused: the note count is missing"},
        {"Name\ntwelve\n", "", "Scale refused: line 2 is not a note count"},
        {"Name\n-1\n", "", "Scale refused: line 2 is not a note count"},
        {manyNotes, "", "Scale refused: 1025 notes, more than 1024"},
        {oversized, "", "Scale refused: larger than 64 KiB"},
        {std::string("Name\n1\n2/1\0\n", 12), "", "Scale refused: not a text file"},
        {"Name\n3\n9/8\n5/4\n", "", "Scale refused: 3 notes counted, fewer listed"},
        {"Name\n2\n9/8\n2/1\n3/1\n", "", "Scale refused: line 5 is one note more than the 2 counted"},
        {"Name\n2\n9/8\nfifth\n", "", "Scale refused: line 4 is not a ratio or cents"},
        {"Name\n2\n1.2.3\n2/1\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {"Name\n1\nnan\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {"Name\n1\ninf.0\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {"Name\n1\n3/\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {"Name\n1\n1234567890123456789/2\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {"Name\n1\n3/0\n", "", "Scale refused: line 3 divides by zero"},
        {"Name\n1\n0/1\n", "", "Scale refused: line 3 is not a positive ratio"},
        {"Name\n1\n-3/2\n", "", "Scale refused: line 3 is not a positive ratio"},
        {"Name\n1\n100001.0\n", "", "Scale refused: line 3 lies beyond 100000 cents"},
        {"Name\n1\n" + std::string(400, '9') + ".0\n", "", "Scale refused: line 3 is not a ratio or cents"},
        {twelve, "12\n0\n127\n", "Mapping refused: the middle note line is missing"},
        {twelve, "12\n0\n128\n60\n69\n440.0\n12\n", "Mapping refused: line 3 is not a last note (0..127)"},
        {twelve, "1025\n0\n127\n60\n69\n440.0\n12\n", "Mapping refused: line 1 is not a map size (0..1024)"},
        {twelve, "12\n0\n127\n60\n69\n", "Mapping refused: the reference frequency line is missing"},
        {twelve, "12\n0\n127\n60\n69\n0.0\n12\n", "Mapping refused: line 6 is not a frequency (1 Hz to 20 kHz)"},
        {twelve, "12\n0\n127\n60\n69\nA\n12\n", "Mapping refused: line 6 is not a frequency (1 Hz to 20 kHz)"},
        {twelve, "12\n0\n127\n60\n69\n440.0\n13\n", "Mapping refused: line 7 is not a formal octave degree (0..12)"},
        {twelve, mappingHead + "0\ny\n", "Mapping refused: line 9 is not a degree or x"},
        {twelve, mappingHead + "0\n-1\n", "Mapping refused: line 9 is not a degree or x"},
        {twelve, "1\n0\n127\n60\n69\n440.0\n12\n0\n1\n",
         "Mapping refused: line 9 is one entry more than the map size 1"},
        {twelve, "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n", "Mapping refused: the reference note 69 is not mapped"},
        {twelve, std::string("0\n0\n127\n60\n69\n440.0\n\0", 21), "Mapping refused: not a text file"},
        {twelve, "0\n100\n10\n60\n69\n440.0\n12\n", "Scale refused: no key sounds between 1 Hz and 20 kHz"},
        {"Wide\n1\n100000.0\n", "0\n0\n0\n60\n69\n440.0\n0\n", "Scale refused: no key sounds between 1 Hz and 20 kHz"},
    };
    for (const auto& c : cases)
    {
        const auto reading = readScale(c.scl, c.kbm);
        // The text is cut to 60 characters so that a failure with the oversized scale does not
        // flood the log.
        EXPECT_EQ(reading.error, c.error) << c.scl.substr(0, 60) << " | " << c.kbm;
        EXPECT_EQ(reading.pitches.semitones, KeyPitches::equalTemperament().semitones) << c.error;
    }
}

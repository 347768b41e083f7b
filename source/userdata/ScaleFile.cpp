/*
 * Parses a scale text and an optional mapping text line by line, then computes one pitch per MIDI
 * key. The scale becomes a list of cents that repeats by its last entry, the mapping a rule from
 * key to degree and octave count. The scale is read first because its size bounds the mapping's
 * formal octave degree. Each parsing step returns an error text, empty on success, and the first
 * error ends the reading. Pitches are worked out in cents relative to the reference key and stored
 * as semitones from 440 Hz, with NaN for a silent key.
 */
#include "userdata/ScaleFile.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace tarvex
{
namespace
{
constexpr double kMaxNoteCents = 100000.0;
constexpr double kLowestHz = 1.0;
constexpr double kHighestHz = 20000.0;
constexpr long long kMaxMappingDegree = 99999;

// Carriage return counts as blank, so files with CRLF line ends read the same; newline is absent
// because Lines has already split on it.
bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) noexcept
{
    while (! s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (! s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

/** The lines of a text that are not comments, each with its number in the file (from 1). */
class Lines
{
public:
    explicit Lines(std::string_view whole) : text(whole) {}

    /** The next line that is not a comment (nor blank, with skipBlank); false at the end. */
    bool next(std::string_view& line, bool skipBlank)
    {
        // An unterminated last line leaves pos at size + 1, which ends the loop; a terminated one
        // leaves pos at size, where endsWithNewline ends it. An empty text still yields one empty
        // line.
        while (pos <= text.size() && ! (pos == text.size() && endsWithNewline()))
        {
            const size_t end = std::min(text.find('\n', pos), text.size());
            line = text.substr(pos, end - pos);
            pos = end + 1;
            // Counted before comments and blanks are skipped, so errors name the line an editor
            // would show.
            ++lineNumber;
            const auto content = trimmed(line);
            if (! content.empty() && content.front() == '!')
                continue;
            if (skipBlank && content.empty())
                continue;
            return true;
        }
        return false;
    }

    int number() const noexcept { return lineNumber; }

private:
    // A final newline ends the last line rather than starting an empty one.
    bool endsWithNewline() const noexcept { return ! text.empty() && text.back() == '\n'; }

    // Only a view, as are the lines handed out: the caller's text must outlive them.
    std::string_view text;
    size_t pos = 0;
    int lineNumber = 0;
};

/** The value a line starts with: up to the first blank or "!"; whatever follows is a remark. */
std::string_view firstWord(std::string_view line) noexcept
{
    // "3/2 fifth" and "3/2!fifth" both give "3/2"; a blank line gives an empty word, which the
    // number readers refuse.
    line = trimmed(line);
    size_t end = 0;
    while (end < line.size() && ! isBlank(line[end]) && line[end] != '!')
        ++end;
    return line.substr(0, end);
}

/** A whole word of decimal digits, at most 18 of them (so it fits a long long), optionally signed. */
std::optional<long long> integerWord(std::string_view word) noexcept
{
    const bool negative = ! word.empty() && word.front() == '-';
    const auto digits = negative ? word.substr(1) : word;
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Stopping short of the end means a stray character: "12a" stops at the "a" and is refused
    // rather than read as 12.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

/** A whole word written as a decimal number without exponent ("440", "-3.5", ".5"). */
std::optional<double> decimalWord(std::string_view word) noexcept
{
    if (word.empty())
        return std::nullopt;
    double value = 0.0;
    // The fixed format stops at an exponent, so "1e3" fails the whole-word test; it does accept
    // "inf" and "nan", which is why isfinite is needed.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    if (ec != std::errc{} || end != word.data() + word.size() || ! std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string lineError(const char* what, int lineNumber, const char* problem)
{
    return std::string(what) + " refused: line " + std::to_string(lineNumber) + " " + problem;
}

/** The notes of a scale in cents, the period last; empty for the unison alone. */
struct Scale
{
    std::vector<double> cents;

    double period() const noexcept { return cents.empty() ? 0.0 : cents.back(); }

    /** Cents of any degree, negative or past the period, the period repeating. */
    double degreeCents(long long degree) const noexcept
    {
        const auto size = (long long) cents.size();
        if (size == 0)
            return 0.0;
        // C++ division rounds toward zero, so a negative step is moved up one period. In a
        // twelve-note scale of 100-cent steps, degree −1 gives periods 0 and step −1, corrected to
        // −1 and 11: −1200 + 1100 = −100 cents.
        long long periods = degree / size;
        long long step = degree % size;
        if (step < 0)
        {
            step += size;
            --periods;
        }
        // Degree 0 is the unison, which the file does not list, so step n is found at cents[n −
        // 1].
        return (double) periods * period() + (step == 0 ? 0.0 : cents[(size_t) (step - 1)]);
    }
};

/** Cents of one note line, or the reason it is refused. */
std::string readNote(std::string_view line, int lineNumber, double& cents)
{
    const auto word = firstWord(line);
    // The point alone decides the kind: "2.0" is two cents, while "2" is the ratio 2/1, 1200
    // cents. A ratio with a point in it, such as "1.5/2", is refused as a bad number.
    if (word.find('.') != std::string_view::npos)
    {
        const auto value = decimalWord(word);
        if (! value)
            return lineError("Scale", lineNumber, "is not a ratio or cents");
        cents = *value;
    }
    else
    {
        const auto slash = word.find('/');
        const auto numerator = integerWord(word.substr(0, slash));
        const auto denominator =
            slash == std::string_view::npos ? std::optional<long long>(1) : integerWord(word.substr(slash + 1));
        if (! numerator || ! denominator)
            return lineError("Scale", lineNumber, "is not a ratio or cents");
        if (*denominator == 0)
            return lineError("Scale", lineNumber, "divides by zero");
        if (*numerator <= 0 || *denominator < 0)
            return lineError("Scale", lineNumber, "is not a positive ratio");
        // Both terms are positive by now, so the logarithm is finite: 3/2 gives about 701.96
        // cents, and 1/2 gives −1200.
        cents = 1200.0 * std::log2((double) *numerator / (double) *denominator);
    }
    if (! (std::abs(cents) <= kMaxNoteCents))
        return lineError("Scale", lineNumber, "lies beyond 100000 cents");
    return {};
}

/** Why a text is not even read ("Scale" or "Mapping" says which file): too large, or not text. */
std::string unreadable(std::string_view text, const char* what)
{
    if (text.size() > kMaxScaleTextBytes)
        return std::string(what) + " refused: larger than 64 KiB";
    if (text.find('\0') != std::string_view::npos)
        return std::string(what) + " refused: not a text file";
    return {};
}

std::string readScaleText(std::string_view text, Scale& scale, std::string& description)
{
    if (auto error = unreadable(text, "Scale"); ! error.empty())
        return error;

    Lines lines(text);
    std::string_view line;
    // Blank lines are not skipped here, because an empty first line is a valid empty description;
    // from the count onward they are.
    if (! lines.next(line, false))
        return "Scale refused: the description line is missing";
    // Stored before the notes are checked, so a scale refused later on still reports its
    // description.
    description = std::string(trimmed(line));

    if (! lines.next(line, true))
        return "Scale refused: the note count is missing";
    const auto count = integerWord(firstWord(line));
    if (! count || *count < 0)
        return lineError("Scale", lines.number(), "is not a note count");
    // Checked before the resize below, so a huge count in the file cannot ask for a huge
    // allocation.
    if (*count > kMaxScaleNotes)
        return "Scale refused: " + std::to_string(*count) + " notes, more than 1024";

    scale.cents.resize((size_t) *count);
    for (auto& cents : scale.cents)
    {
        if (! lines.next(line, true))
            return "Scale refused: " + std::to_string(*count) + " notes counted, fewer listed";
        if (auto error = readNote(line, lines.number(), cents); ! error.empty())
            return error;
    }
    // With the counted notes read, only comments and blank lines may remain.
    if (lines.next(line, true))
        return lineError("Scale", lines.number(),
                         ("is one note more than the " + std::to_string(*count) + " counted").c_str());
    return {};
}

/** A keyboard mapping as its file holds it; the default is the linear mapping around key 60 with
    key 69 at 440 Hz. */
struct Mapping
{
    int size = 0;
    int firstKey = 0;
    int lastKey = KeyPitches::kNumKeys - 1;
    int middleKey = 60;
    int referenceKey = 69;
    double referenceHz = 440.0;
    int octaveDegree = 0;
    // May hold fewer entries than size; degreeOf treats the absent ones at the end as left out.
    std::vector<std::optional<long long>> degrees; // nullopt: the key is left out

    /** The degree key plays, ignoring first..last, and how many formal octaves up; false if left out. */
    bool degreeOf(int key, long long& degree, long long& octaves) const
    {
        const int offset = key - middleKey;
        if (size == 0)
        {
            degree = offset;
            octaves = 0;
            return true;
        }
        // Rounds down, so that the index below falls in 0..size − 1 for keys under the middle note
        // too. With size 12, offset −1 gives −(12 / 12) = −1 and index 11; offset −12 gives −(23 /
        // 12) = −1 and index 0.
        octaves = offset >= 0 ? offset / size : -((size - 1 - offset) / size);
        const auto index = (size_t) (offset - octaves * size);
        if (index >= degrees.size() || ! degrees[index])
            return false;
        degree = *degrees[index];
        return true;
    }
};

std::string readMappingText(std::string_view text, int scaleSize, Mapping& mapping)
{
    if (auto error = unreadable(text, "Mapping"); ! error.empty())
        return error;

    Lines lines(text);
    std::string_view line;
    // Reads one whole-number header line. The range is tested on the long long, so the narrowing
    // to int loses nothing.
    const auto field = [&](const char* name, long long low, long long high, int& out) -> std::string
    {
        if (! lines.next(line, true))
            return std::string("Mapping refused: the ") + name + " line is missing";
        const auto value = integerWord(firstWord(line));
        if (! value || *value < low || *value > high)
            return lineError(
                "Mapping", lines.number(),
                (std::string("is not a ") + name + " (" + std::to_string(low) + ".." + std::to_string(high) + ")")
                    .c_str());
        out = (int) *value;
        return {};
    };

    constexpr int lastMidi = KeyPitches::kNumKeys - 1;
    // The order of this table is the order of the lines in the file. A first note above the last
    // passes here, but then no key sounds and readScale refuses the result.
    const struct
    {
        const char* name;
        int high;
        int* value;
    } head[] = {{"map size", kMaxScaleNotes, &mapping.size},
                {"first note", lastMidi, &mapping.firstKey},
                {"last note", lastMidi, &mapping.lastKey},
                {"middle note", lastMidi, &mapping.middleKey},
                {"reference note", lastMidi, &mapping.referenceKey}};
    for (const auto& entry : head)
        if (auto error = field(entry.name, 0, entry.high, *entry.value); ! error.empty())
            return error;

    if (! lines.next(line, true))
        return "Mapping refused: the reference frequency line is missing";
    const auto hz = decimalWord(firstWord(line));
    if (! hz || *hz < kLowestHz || *hz > kHighestHz)
        return lineError("Mapping", lines.number(), "is not a frequency (1 Hz to 20 kHz)");
    mapping.referenceHz = *hz;

    if (auto error = field("formal octave degree", 0, scaleSize, mapping.octaveDegree); ! error.empty())
        return error;

    while (lines.next(line, true))
    {
        // Also refuses every entry when the map size is 0, since the linear mapping has none.
        if ((int) mapping.degrees.size() == mapping.size)
            return lineError("Mapping", lines.number(),
                             ("is one entry more than the map size " + std::to_string(mapping.size)).c_str());
        const auto word = firstWord(line);
        if (word == "x" || word == "X")
        {
            // An empty entry holds its place, so the entries after it keep their keys.
            mapping.degrees.emplace_back();
            continue;
        }
        const auto degree = integerWord(word);
        if (! degree || *degree < 0 || *degree > kMaxMappingDegree)
            return lineError("Mapping", lines.number(), "is not a degree or x");
        mapping.degrees.emplace_back(*degree);
    }
    return {};
}
} // namespace

ScaleReading readScale(std::string_view scl, std::string_view kbm)
{
    ScaleReading reading;
    Scale scale;
    Mapping mapping;
    reading.error = readScaleText(scl, scale, reading.description);
    // An empty kbm leaves mapping at its defaults.
    if (reading.ok() && ! kbm.empty())
        reading.error = readMappingText(kbm, (int) scale.cents.size(), mapping);
    if (! reading.ok())
        return reading;

    // Degree 0 needs its own case, because degreeCents(0) is 0 and the repeats would not rise at
    // all.
    const double formalOctave = mapping.octaveDegree == 0 ? scale.period() : scale.degreeCents(mapping.octaveDegree);
    const auto centsOf = [&](long long degree, long long octaves)
    { return scale.degreeCents(degree) + (double) octaves * formalOctave; };

    long long degree = 0, octaves = 0;
    // degreeOf ignores first..last, so a reference key outside that range can still anchor the
    // tuning.
    if (! mapping.degreeOf(mapping.referenceKey, degree, octaves))
    {
        reading.error =
            "Mapping refused: the reference note " + std::to_string(mapping.referenceKey) + " is not mapped";
        return reading;
    }
    const double referenceCents = centsOf(degree, octaves);
    // Semitones above 440 Hz: a reference of 440 gives 0, one of 880 gives 12.
    const double referenceSemitones = 12.0 * std::log2(mapping.referenceHz / 440.0);

    KeyPitches pitches;
    bool anySounds = false;
    for (int key = 0; key < KeyPitches::kNumKeys; ++key)
    {
        double semitones = std::nan("");
        if (key >= mapping.firstKey && key <= mapping.lastKey && mapping.degreeOf(key, degree, octaves))
        {
            // With the default mapping and twelve 100-cent steps, key 60 has degree 0 and the
            // reference key 69 degree 9: (0 − 900) / 100 + 0 = −9 semitones, about 261.6 Hz.
            semitones = (centsOf(degree, octaves) - referenceCents) / 100.0 + referenceSemitones;
            const double hz = 440.0 * std::exp2(semitones / 12.0);
            // Extreme degrees can push hz to infinity or down to zero; both fail this test and
            // silence the key.
            if (! (hz >= kLowestHz && hz <= kHighestHz))
                semitones = std::nan("");
        }
        anySounds = anySounds || ! std::isnan(semitones);
        pitches.semitones[(size_t) key] = (float) semitones;
    }
    if (! anySounds)
    {
        reading.error = "Scale refused: no key sounds between 1 Hz and 20 kHz";
        return reading;
    }
    // Assigned only on success, so every refusal above leaves the equal temperament that
    // ScaleReading starts with.
    reading.pitches = pitches;
    return reading;
}

} // namespace tarvex

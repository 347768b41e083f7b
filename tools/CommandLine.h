#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tarvex::tools
{
/** Exit codes the command-line tools share: 0 done, 1 a file (or, where a tool checks, a check)
    failed, 2 a command line that cannot work. A tool may add codes of its own above these. */
constexpr int kExitDone = 0, kExitFailed = 1, kExitUsage = 2;

/** A tool's arguments, read front to back: options, their values and plain arguments.

    The tool's loop calls next(), asks what the argument is (is(), isHelp(), isOption()) and takes
    the values its options need (value(), number(), wholeNumber()). The first mistake (a value
    missing or out of range, or one the tool reports with fail()) ends the reading and is kept as
    the one line the tool prints, with usageError(). Numbers are range-checked where they are read,
    so that a typo never turns into a silent default. */
class CommandLine
{
public:
    /** argv[0] is the program; the others are read as UTF-8. */
    CommandLine(const char* program, int argc, const char* const* argv);

    /** Moves to the next argument; false once every argument is read or a mistake was made. */
    bool next();

    /** The argument next() moved to. */
    const juce::String& argument() const noexcept { return current; }

    /** Whether the argument is `name` (or `otherName`, an option's second spelling). */
    bool is(const char* name, const char* otherName = nullptr) const;
    bool isHelp() const { return is("-h", "--help"); }
    bool isOption() const { return current.startsWith("-"); }

    /** The argument after the option, taken as it is; the mistake "<option> needs a value" when
        there is none. */
    juce::String value();

    /** value() as a number from lo to hi (digits with a sign, a point or an exponent); nothing,
        and the mistake "<option> needs a number from lo to hi, got '<value>'", when it is not one. */
    std::optional<double> number(double lo, double hi);

    /** value() as a whole number from lo to hi written in digits only; the same mistake when it is
        not one. */
    std::optional<int> wholeNumber(int lo, int hi);

    /** Keeps message as the mistake, unless one was made before. */
    void fail(const juce::String& message);

    /** The mistake "unknown option <argument>". */
    void failUnknown() { fail("unknown option " + current); }

    bool failed() const noexcept { return mistake.isNotEmpty(); }

    /** Prints "<program>: <mistake> (see --help)" on standard error; gives kExitUsage. */
    int usageError() const;

    /** Prints "<program>: <message>" on standard error; gives code. */
    int error(int code, const juce::String& message) const;

private:
    juce::String program, current, mistake;
    juce::StringArray arguments;
    int position = 0;

    std::optional<double> inRange(const juce::String& text, bool wholeOnly, double lo, double hi);
};
} // namespace tarvex::tools

/*
 * Walks the arguments with one shared cursor: next() and value() both advance position, so a value
 * taken for an option is not met again as an argument. A non-empty mistake is the failure state
 * that stops next() and the number readers.
 */
#include "CommandLine.h"

#include <iostream>

namespace tarvex::tools
{
CommandLine::CommandLine(const char* programName, int argc, const char* const* argv) : program(programName)
{
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));
}

bool CommandLine::next()
{
    if (failed() || position >= arguments.size())
        return false;
    current = arguments[position++];
    return true;
}

bool CommandLine::is(const char* name, const char* otherName) const
{
    // Exact match: "--tail=3" is not "--tail".
    return current == name || (otherName != nullptr && current == otherName);
}

juce::String CommandLine::value()
{
    if (position >= arguments.size())
    {
        fail(current + " needs a value");
        return {};
    }
    return arguments[position++];
}

std::optional<double> CommandLine::number(double lo, double hi)
{
    return inRange(value(), false, lo, hi);
}

std::optional<int> CommandLine::wholeNumber(int lo, int hi)
{
    const auto parsed = inRange(value(), true, lo, hi);
    // The cast is exact: ten digits can exceed an int (9999999999), but the range check has
    // already refused anything above hi.
    return parsed ? std::optional<int>((int) *parsed) : std::nullopt;
}

std::optional<double> CommandLine::inRange(const juce::String& text, bool wholeOnly, double lo, double hi)
{
    if (failed())
        return std::nullopt;
    const auto trimmed = text.trim();
    // Digits only for a whole number, and at most ten of them so that it fits in an int.
    const bool readable = wholeOnly ? trimmed.containsOnly("0123456789") && trimmed.length() <= 10
                                    : trimmed.containsOnly("0123456789.-+eE");
    const double parsed = trimmed.getDoubleValue();
    // Blank text passes containsOnly() and parses as 0, which a range like 0 to 600 would accept,
    // hence isNotEmpty().
    if (trimmed.isNotEmpty() && readable && parsed >= lo && parsed <= hi)
        return parsed;
    fail(current + " needs a number from " + juce::String(lo) + " to " + juce::String(hi) + ", got '" + text + "'");
    return std::nullopt;
}

void CommandLine::fail(const juce::String& message)
{
    // An empty message would leave failed() false.
    if (! failed())
        mistake = message;
}

int CommandLine::usageError() const
{
    return error(kExitUsage, mistake + " (see --help)");
}

int CommandLine::error(int code, const juce::String& message) const
{
    std::cerr << program << ": " << message << std::endl;
    // Returned unchanged, so main can report and exit in one statement.
    return code;
}
} // namespace tarvex::tools

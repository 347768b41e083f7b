/*
 * Turns the text of one command into a map of strings, and reads single fields back out of that
 * map. A reader object lives for one call and moves a single index forward through the text; its
 * methods share that index, and each leaves it just after what it accepted. The object loop reads
 * a key, a colon and a value per round, and the first mismatch ends the whole read with false.
 * Numbers and booleans stay text in the map until a field function converts them.
 */
#include "CommandReader.h"

#include <cctype>
#include <cstdlib>

namespace tarvex::webview::helper
{
namespace
{
constexpr unsigned long kReplacement = 0xfffd;

bool isHighSurrogate(unsigned long c)
{
    return c >= 0xd800 && c < 0xdc00;
}

bool isLowSurrogate(unsigned long c)
{
    return c >= 0xdc00 && c < 0xe000;
}

// Expects a code point up to 0x10ffff that is not a surrogate half; the caller replaces halves
// first. For example 0xe9 takes the two-byte branch: 0xc0 | 3 and 0x80 | 0x29 give the bytes c3
// a9.
void appendUtf8(std::string& out, unsigned long c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

class CommandReader
{
public:
    explicit CommandReader(std::string_view text) : s(text) {}

    bool read(Command& command)
    {
        skipSpace();
        if (! take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return atEnd();
        for (;;)
        {
            // Fresh strings each round, because the read functions append to what they are given.
            std::string key, value;
            skipSpace();
            if (! readString(key))
                return false;
            skipSpace();
            if (! take(':'))
                return false;
            skipSpace();
            // The opening quote is only peeked at, since readString takes it itself.
            if (peek() == '"' ? ! readString(value) : ! readBareWord(value))
                return false;
            command[key] = value;
            skipSpace();
            if (take('}'))
                return atEnd();
            // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
            if (! take(','))
                return false;
        }
    }

private:
    std::string_view s;
    std::size_t i = 0;

    // Gives '\0' at the end of the text, which matches none of the characters the callers ask for,
    // so take() fails there without a bounds check of its own.
    char peek() const { return i < s.size() ? s[i] : '\0'; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++i;
        return true;
    }
    void skipSpace()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
            ++i;
    }
    bool atEnd()
    {
        skipSpace();
        return i == s.size();
    }

    bool readBareWord(std::string& out)
    {
        // The cast matters: isalnum is undefined for negative values, which a char holding a byte
        // above 0x7f can have.
        while (i < s.size() &&
               (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' || s[i] == '.'))
            out += s[i++];
        return ! out.empty();
    }

    // Four hex digits from position at; false when there are fewer, or one is not a hex digit.
    bool hex4At(std::size_t at, unsigned long& value) const
    {
        if (at + 4 > s.size())
            return false;
        value = 0;
        for (std::size_t k = at; k < at + 4; ++k)
        {
            const char c = s[k];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned long>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned long>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned long>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // After "\u": one character, or two escapes that make a surrogate pair. A high half that the
    // next escape does not complete stands alone, and that escape is read on its own.
    bool readUnicodeEscape(std::string& out)
    {
        unsigned long c = 0;
        if (! hex4At(i, c))
            return false;
        i += 4;
        unsigned long low = 0;
        if (isHighSurrogate(c) && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' && hex4At(i + 2, low) &&
            isLowSurrogate(low))
        {
            i += 6;
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8(out, isHighSurrogate(c) || isLowSurrogate(c) ? kReplacement : c);
        return true;
    }

    bool readString(std::string& out)
    {
        if (! take('"'))
            return false;
        while (i < s.size())
        {
            const char c = s[i++];
            if (c == '"')
                return true;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (i >= s.size())
                return false;
            // Taken before the switch, so that for 'u' the index already stands on the first hex
            // digit.
            const char e = s[i++];
            switch (e)
            {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'a':
                out += '\a';
                break;
            case 'u':
                if (! readUnicodeEscape(out))
                    return false;
                break;
            default:
                out += e;
                break;
            }
        }
        // The text ran out before a closing quote.
        return false;
    }
};
} // namespace

bool readCommand(std::string_view text, Command& command)
{
    return CommandReader(text).read(command);
}

std::string stringField(const Command& command, const char* name)
{
    const auto found = command.find(name);
    return found != command.end() ? found->second : std::string();
}

// A field holding -1 looks the same as a missing one. Text after the digits is ignored, so "12px"
// gives 12, and values out of range are clamped to the limits of long long.
long long numberField(const Command& command, const char* name)
{
    const auto text = stringField(command, name);
    return text.empty() ? -1 : std::strtoll(text.c_str(), nullptr, 10);
}

bool boolField(const Command& command, const char* name)
{
    return stringField(command, name) == "true";
}
} // namespace tarvex::webview::helper

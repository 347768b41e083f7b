#include "userdata/UserFiles.h"

#include "userdata/UserFileIo.h"

#include <cstdlib>
#include <limits>

namespace tarvex
{
namespace
{
// Length of the well-formed UTF-8 text at the start of bytes[0..size): it stops at the first NUL.
// Returns -1 when a sequence is malformed, truncated, overlong, a surrogate or above U+10FFFF.
long long utf8TextLength(const unsigned char* bytes, size_t size)
{
    size_t i = 0;
    while (i < size && bytes[i] != 0)
    {
        const unsigned lead = bytes[i];
        int extra = 0;
        unsigned code = 0, least = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xe0) == 0xc0)
            extra = 1, code = lead & 0x1f, least = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2, code = lead & 0x0f, least = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3, code = lead & 0x07, least = 0x10000;
        else
            return -1;

        if (size - i <= (size_t) extra)
            return -1;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned next = bytes[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return -1;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return -1;
        i += (size_t) extra + 1;
    }
    return (long long) i;
}

} // namespace

juce::File userDataFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE 7 ignores $XDG_CONFIG_HOME; the XDG rules say a relative value is to be ignored too.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const juce::String configPath = configHome != nullptr ? juce::String::fromUTF8(configHome) : juce::String();
    const juce::File config = juce::File::isAbsolutePath(configPath)
                                  ? juce::File(configPath)
                                  : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return config.getChildFile("Tarvexia");
#else
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("Tarvexia");
#endif
}

juce::var parseJsonBytes(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    auto* bytes = static_cast<const unsigned char*>(data);
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        bytes += 3, size -= 3;

    const long long length = utf8TextLength(bytes, size);
    if (length <= 0)
        return {};

    // The text was checked above, so JUCE's decoder never runs past its end.
    const auto* text = reinterpret_cast<const char*>(bytes);
    juce::var parsed;
    if (! parseUntrustedJson(juce::String::fromUTF8(text, (int) juce::jmin<long long>(length, 0x7fffffff)), parsed))
        return {};
    return parsed;
}

int jsonInt(const juce::var& value)
{
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    double number = 0.0;
    if (value.isString())
        number = (double) value.toString().getLargeIntValue();
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        number = (double) value;
    // NaN compares false both ways and becomes 0, as an empty text would.
    if (! (number >= lo))
        return number < lo ? std::numeric_limits<int>::min() : 0;
    return number > hi ? std::numeric_limits<int>::max() : (int) number;
}

juce::var readJsonFile(const juce::File& file)
{
    const FileBytes found = readFileBounded(file);
    if (found.status != FileBytes::Status::read)
        return {};
    return parseJsonBytes(found.bytes.getData(), found.bytes.getSize());
}

bool writeJsonFile(const juce::File& file, const juce::var& value)
{
    // The writer breaks lines with JUCE's newLine (CR LF) and escapes any CR or LF inside strings, so
    // every line break is brought to CR LF alone, whatever the writer's own choice.
    const juce::String text = juce::JSON::toString(value, false).replace("\r\n", "\n").replace("\n", "\r\n");
    return writeFileDurably(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace tarvex

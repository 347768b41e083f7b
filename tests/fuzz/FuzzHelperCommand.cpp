// Any bytes as a command frame that the web view helper reads from the editor. The reader must
// stay within the bytes (AddressSanitizer sees the frame's own allocation, not a copy with room to
// spare), and a command it reads, written back as a flat object of strings, reads back the same.
#include "webview/helper/CommandReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
using tarvex::webview::helper::Command;

// JSON string of text: quotes, backslashes and control bytes escaped, every other byte as it is.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

std::string written(const Command& command)
{
    std::string out = "{";
    for (const auto& [key, value] : command)
        out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + quoted(value);
    return out + "}";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Command command;
    if (! tarvex::webview::helper::readCommand(std::string_view(reinterpret_cast<const char*>(data), size), command))
        return 0;

    Command again;
    if (! tarvex::webview::helper::readCommand(written(command), again) || again != command)
    {
        std::fprintf(stderr, "check failed: a command read, written back and read again differs\n");
        std::abort();
    }
    return 0;
}

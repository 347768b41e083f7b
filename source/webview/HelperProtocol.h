#pragma once

// The wire between the editor and alveriq-webview-helper. Plain C++ only: the helper
// includes this file too and knows nothing of JUCE.
//
// The editor starts the helper with two pipes: the helper reads commands on fd 3 and
// writes messages on fd 4. Each message is a frame: a 4-byte big-endian length, then
// that many bytes of UTF-8 JSON holding one object whose "op" names it. A frame longer
// than kMaxFrameBytes is a broken stream: the reader stops.
//
//   helper arguments: --socket <X window id> --parent <editor pid> [--no-native-integration]
//                     [--background #rrggbb]   (shown until the page draws; white without it)
//
// Editor -> helper
//   {"op":"load","url":U}                        navigate the page to U
//   {"op":"emit","id":I,"payload":P}             call the page's listeners for I with the
//                                                value written by the JSON text P
//   {"op":"eval","seq":N,"body":B}               run B as the body of an async function
//   {"op":"resource","seq":N,"found":bool,       answer request N: "data" is base64, or
//    "mime":M,"data":D}                          "found" false for a not-found
// Helper -> editor
//   {"op":"hello"}                               the window is there; commands are welcome
//   {"op":"failed","reason":R}                   the helper cannot go on and exits
//   {"op":"request","seq":N,"path":P}            the page asks for the resource at path P
//   {"op":"page","json":T}                       the page posted the text T (untrusted)
//   {"op":"evalResult","seq":N,"ok":bool,        B's result as JSON text, or why it failed
//    "json":T,"error":E}
//
// Scripts and emitted events run in the order their commands arrive; those that arrive
// while a page is loading wait for it to commit. Closing fd 3 makes the helper exit.

#include <cstddef>
#include <cstdint>

namespace tarvex::webview::protocol
{

inline constexpr int kCommandFd = 3;
inline constexpr int kMessageFd = 4;
inline constexpr std::uint32_t kMaxFrameBytes = 16u << 20;

/** Text from the page that is longer than this is dropped by the helper. */
inline constexpr std::size_t kMaxPageMessageBytes = 1u << 20;

inline constexpr const char* kHelperName = "alveriq-webview-helper";
inline constexpr const char* kScheme = "alveriq";
inline constexpr const char* kRootUrl = "alveriq://app/";

/** window.webkit.messageHandlers.<name> carries the page's events to the helper. */
inline constexpr const char* kMessageHandler = "alveriq";

inline void writeFrameLength(std::uint32_t length, unsigned char out[4])
{
    out[0] = static_cast<unsigned char>(length >> 24);
    out[1] = static_cast<unsigned char>(length >> 16);
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
}

inline std::uint32_t readFrameLength(const unsigned char in[4])
{
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

} // namespace tarvex::webview::protocol

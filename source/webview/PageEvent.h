#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tarvex::webview
{

/** An event the page emitted, after checking: a named event with an object payload. */
struct PageEvent
{
    juce::String id;
    juce::var payload;
};

/** Reads the text the page posted ({"id": string, "payload": object}, as its
    window.__JUCE__.backend.emitEvent writes it). The page is untrusted: anything else,
    malformed JSON included, gives nothing. */
std::optional<PageEvent> readPageEvent(const juce::String& text);

/** Deepest nesting of arrays and objects that untrusted JSON may have; JUCE's parser
    recurses once per level, so a deeper text could exhaust the stack. */
inline constexpr int kMaxJsonDepth = 64;

/** juce::JSON::parse for text from outside: false for malformed or too deeply nested text. */
bool parseUntrustedJson(const juce::String& text, juce::var& result);

} // namespace tarvex::webview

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

} // namespace tarvex::webview

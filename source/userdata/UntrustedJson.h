#pragma once

#include <juce_core/juce_core.h>

namespace tarvex
{
/** Deepest nesting of arrays and objects accepted in JSON from outside (files, states, the page).
    Ours nest about six levels; JUCE's parser recurses once per level, so a hostile text nested a
    million deep would otherwise overflow the stack. */
inline constexpr int kMaxJsonDepth = 64;

/** juce::JSON::parse for text from outside: false (and result untouched or void) for malformed
    text or text nested deeper than kMaxJsonDepth. */
bool parseUntrustedJson(const juce::String& text, juce::var& result);
} // namespace tarvex

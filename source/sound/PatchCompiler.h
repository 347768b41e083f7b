#pragma once

#include "sound/Patch.h"

#include <juce_core/juce_core.h>

namespace tarvex
{
/** One property of a JSON object as a float: numbers as they are, true 1, false 0, text read as a
    leading number, null, arrays and objects 0. A present key counts even when it holds null; def
    is returned only when the key is absent or object is not a JSON object. */
float getF(const juce::var& object, const char* key, float def);

/** Kind code of an oscillator name ("sawtooth" 0 … "noise" 9); exact and case-sensitive, anything
    else is a sawtooth. */
int waveFromString(const juce::String& text);

/** Compiles a merged preset into an immutable patch. Never fails: every number is held to the range
    of PatchRanges.h (missing ones and anything that is not a finite number take the field's
    default), at most eight layers are kept, and harmonic and sync tables come from the
    process-wide WaveCache. Allocates and may build tables: message thread only. */
PatchPtr makePatch(const juce::var& preset);
} // namespace tarvex

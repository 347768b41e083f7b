#pragma once

#include "sound/Library.h"

#include <cstdio>
#include <cstdlib>

// The factory library, loaded once per fuzzing process: old names, the default preset and the
// preset names are what the parsers look things up in.
inline const tarvex::Library& factoryLibrary()
{
    static const tarvex::Library library = []
    {
        tarvex::Library l;
        l.load(juce::File(ALVERIQ_PRESETS_FILE).loadFileAsString());
        return l;
    }();
    return library;
}

// A broken promise of the code under test: reported like a crash so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                         \
    do                                                                                                                \
    {                                                                                                                 \
        if (! (condition))                                                                                            \
        {                                                                                                             \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                     \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (false)

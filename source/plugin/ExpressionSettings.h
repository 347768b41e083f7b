#pragma once

#include "engine/Expression.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** The player's settings for expression per note. They are no host parameters (the 40 keep their
    ids): the plug-in state and the memories carry them as an "expression" object, the live page
    shows and sets them, and the audio thread reads them once per block from one atomic word
    (pack, unpack), so no thread waits for another.

    pressurePerKey ("polyAt"): polyphonic aftertouch moves only the voices of its key, with the
    pressure response channel pressure has; off (the default) it moves every voice, as channel
    pressure does. */
struct ExpressionSettings
{
    bool pressurePerKey = false;

    bool operator==(const ExpressionSettings&) const = default;

    /** What each engine is told. */
    tarvex::Expression forEngine() const noexcept;

    std::uint64_t pack() const noexcept;
    static ExpressionSettings unpack(std::uint64_t word) noexcept;

    /** The "expression" object of the state and the memories: {"polyAt": bool}. */
    juce::var toVar() const;
    /** An "expression" object read back over `current`: a key that is missing, or not of its type,
        leaves that setting as it is, so states and memories saved before these settings existed
        change nothing. */
    static ExpressionSettings fromVar(const juce::var& object, ExpressionSettings current);
};

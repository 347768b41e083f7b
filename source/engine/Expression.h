#pragma once

namespace tarvex
{
/** How the engine takes expression per note, set by the block processor for each stretch it
    renders (Engine::setExpression). The default plays as an engine without it.

    pressurePerKey: polyphonic aftertouch moves only the voices of its key, each with its own
    smoothed pressure (NoteExpression); off, it moves every voice as channel pressure does. */
struct Expression
{
    bool pressurePerKey = false;

    bool operator==(const Expression&) const = default;
};
} // namespace tarvex

#pragma once

namespace tarvex
{
/** Triangle from −1 to +1 over one cycle, phase 0..1: it starts at 0, peaks at +1 at a quarter cycle,
    falls through 0 at half a cycle to −1 at three quarters and rises back to 0. The LFO's first shape
    and the chorus sweep both read it. */
inline float lfoTriangle(double phase)
{
    if (phase < 0.25)
        return (float) (4.0 * phase);
    if (phase < 0.75)
        return (float) (2.0 - 4.0 * phase);
    return (float) (4.0 * phase - 4.0);
}
} // namespace tarvex

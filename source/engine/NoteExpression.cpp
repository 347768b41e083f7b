#include "engine/NoteExpression.h"

#include "engine/OnePole.h"
#include "engine/Oscillator.h"

namespace tarvex
{
ExpressionSmoothing ExpressionSmoothing::at(double sampleRate)
{
    // Applied once per control interval: the decay of that many samples.
    const double updatesPerSecond = sampleRate / kControlInterval;
    ExpressionSmoothing c;
    c.bend = (float) (1.0 - onePoleDecay(0.01, updatesPerSecond));
    c.pressure = (float) (1.0 - onePoleDecay(0.04, updatesPerSecond));
    c.timbre = c.pressure;
    return c;
}
} // namespace tarvex

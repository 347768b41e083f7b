#include "engine/NoteExpression.h"

#include "engine/OnePole.h"
#include "engine/Oscillator.h"

namespace tarvex
{
ExpressionSmoothing ExpressionSmoothing::at(double sampleRate)
{
    ExpressionSmoothing c;
    // Applied once per control interval: the decay of that many samples.
    c.pressure = (float) (1.0 - onePoleDecay(0.04, sampleRate / kControlInterval));
    return c;
}
} // namespace tarvex

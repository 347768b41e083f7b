/*
 * Keeps transpose and A4 in range however they arrive: through a setter, a learned control, a
 * packed word or an object. pack and toVar write the members unchecked, so they rely on that.
 */
#include "plugin/TuningSettings.h"

#include <cmath>

namespace
{
// Bits of the packed word: transpose + 12 in the low five, A4 in tenths of a hertz above them.
constexpr int kA4Shift = 5;

// Strings, booleans and void would convert to a number too, so the type is tested first.
bool isFiniteNumber(const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite((double) v);
}
} // namespace

void TuningSettings::setTranspose(int semitones) noexcept
{
    transpose = juce::jlimit(-kMaxTranspose, kMaxTranspose, semitones);
}

void TuningSettings::setA4Hz(double hz) noexcept
{
    if (! std::isfinite(hz))
        return;
    // Clamped before rounding, so a huge value cannot overflow the integer.
    const double tenths = juce::jlimit((double) kMinA4Tenths, (double) kMaxA4Tenths, hz * 10.0);
    a4Tenths = (int) std::lround(tenths);
}

float TuningSettings::masterTuneCents() const noexcept
{
    return (float) (1200.0 * std::log2((double) a4Tenths / kDefaultA4Tenths));
}

// Value 127 gives 24 - 12 = +12, value 0 gives -12; button steps stop at the ends because
// setTranspose clamps.
void TuningSettings::learnedControl(int control, int value) noexcept
{
    // The controller's middle (63 and 64) is no transpose at all.
    if (control == 0)
        setTranspose((int) std::lround(juce::jlimit(0, 127, value) * 2.0 * kMaxTranspose / 127.0) - kMaxTranspose);
    else if ((control == 1 || control == 2) && value >= 64)
        setTranspose(transpose + (control == 1 ? 1 : -1));
}

// At the defaults this is 12 | 4400 << 5 = 140812.
std::uint32_t TuningSettings::pack() const noexcept
{
    return (std::uint32_t)(transpose + kMaxTranspose) | (std::uint32_t) a4Tenths << kA4Shift;
}

TuningSettings TuningSettings::unpack(std::uint32_t word) noexcept
{
    TuningSettings s;
    // Five bits can hold 31, which would mean +19; setTranspose brings it down to +12.
    s.setTranspose((int) (word & 0x1F) - kMaxTranspose);
    s.a4Tenths = juce::jlimit(kMinA4Tenths, kMaxA4Tenths, (int) (word >> kA4Shift));
    return s;
}

juce::var TuningSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("transpose", transpose);
    object->setProperty("a4", a4Hz());
    // The var shares ownership of the reference-counted object, so nothing deletes it here.
    return juce::var(object);
}

TuningSettings TuningSettings::fromVar(const juce::var& object, TuningSettings current)
{
    if (object.getDynamicObject() == nullptr)
        return current;
    if (const juce::var& t = object["transpose"]; isFiniteNumber(t))
        current.setTranspose((int) std::lround(juce::jlimit(-100.0, 100.0, (double) t)));
    if (const juce::var& a4 = object["a4"]; isFiniteNumber(a4))
        current.setA4Hz((double) a4);
    return current;
}

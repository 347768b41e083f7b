#include "plugin/ExpressionSettings.h"

tarvex::Expression ExpressionSettings::forEngine() const noexcept
{
    tarvex::Expression e;
    e.pressurePerKey = pressurePerKey;
    return e;
}

std::uint64_t ExpressionSettings::pack() const noexcept
{
    return pressurePerKey ? 1u : 0u;
}

ExpressionSettings ExpressionSettings::unpack(std::uint64_t word) noexcept
{
    ExpressionSettings s;
    s.pressurePerKey = (word & 1u) != 0;
    return s;
}

juce::var ExpressionSettings::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("polyAt", pressurePerKey);
    return juce::var(object);
}

ExpressionSettings ExpressionSettings::fromVar(const juce::var& object, ExpressionSettings current)
{
    if (object.getDynamicObject() == nullptr)
        return current;
    if (const juce::var& polyAt = object["polyAt"]; polyAt.isBool())
        current.pressurePerKey = (bool) polyAt;
    return current;
}

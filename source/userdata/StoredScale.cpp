#include "userdata/StoredScale.h"

namespace tarvex
{
namespace
{
constexpr int kMaxNameCharacters = 200;

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}
} // namespace

ScaleReading StoredScale::read() const
{
    return readScale(utf8(scl), utf8(kbm));
}

juce::String StoredScale::title() const
{
    if (isEqualTemperament())
        return {};
    const auto description = juce::String::fromUTF8(read().description.c_str());
    return description.isNotEmpty() ? description : name;
}

juce::var StoredScale::toVar() const
{
    if (isEqualTemperament())
        return {};
    auto* object = new juce::DynamicObject();
    object->setProperty("name", name);
    object->setProperty("scl", scl);
    object->setProperty("kbm", kbm);
    return juce::var(object);
}

StoredScale StoredScale::fromVar(const juce::var& stored)
{
    if (stored.getDynamicObject() == nullptr)
        return {};
    const auto& scl = stored["scl"];
    const auto& kbm = stored["kbm"];
    const auto fits = [](const juce::var& text)
    { return text.isString() && text.toString().getNumBytesAsUTF8() <= kMaxScaleTextBytes; };
    if (! fits(scl) || ! (kbm.isVoid() || fits(kbm)))
        return {};

    StoredScale scale;
    scale.scl = scl.toString();
    scale.kbm = kbm.toString();
    // A text that no longer reads as a scale (edited by hand, or written by a later version) plays
    // in equal temperament rather than in a half-read tuning.
    if (scale.isEqualTemperament() || ! scale.read().ok())
        return {};
    scale.name = stored["name"].toString().substring(0, kMaxNameCharacters);
    return scale;
}
} // namespace tarvex

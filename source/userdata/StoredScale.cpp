/*
 * Carries a scale between the player's files, the stored object and the scale reader. Texts come
 * in through readScaleFiles or fromVar, and both hand them on only when read() accepts scale and
 * mapping together. The parsed result is not kept, so read() parses the texts anew on each call.
 */
#include "userdata/StoredScale.h"

#include "userdata/UserFileIo.h"

namespace tarvex
{
namespace
{
constexpr int kMaxNameCharacters = 200;

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

/** A file's text, or why it cannot be had ("Scale" or "Mapping" says which file). */
bool readText(const juce::File& file, const char* what, juce::String& text, juce::String& error)
{
    using Status = FileBytes::Status;
    const auto read = readFileBounded(file, kMaxScaleTextBytes);
    if (read.status == Status::read)
    {
        // The cast to int cannot overflow, since a successful read holds at most
        // kMaxScaleTextBytes.
        text = juce::String::fromUTF8((const char*) read.bytes.getData(), (int) read.bytes.getSize());
        return true;
    }
    const char* problem = read.status == Status::tooLarge   ? "larger than 64 KiB"
                          : read.status == Status::missing  ? "the file is missing"
                          : read.status == Status::notAFile ? "not a file"
                                                            : "the file cannot be read";
    error = juce::String(what) + " refused: " + problem;
    return false;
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
    // The var counts references to the new object and deletes it with the last one, so nothing
    // here frees it.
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
    // Counts UTF-8 bytes, not characters, as the file limit does: 32768 two-byte letters just fit
    // in 64 KiB.
    const auto fits = [](const juce::var& text)
    { return text.isString() && text.toString().getNumBytesAsUTF8() <= kMaxScaleTextBytes; };
    // A missing kbm is void and means the default mapping; a missing scl is no string and gives
    // equal temperament.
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

ScaleFromFiles readScaleFiles(const juce::File& scl, const juce::File& kbm)
{
    StoredScale scale;
    juce::String error;
    // The mapping is read only once the scale has been, so error holds the first problem met, and
    // an empty error marks success.
    if (readText(scl, "Scale", scale.scl, error) && (kbm == juce::File() || readText(kbm, "Mapping", scale.kbm, error)))
        if (const auto reading = scale.read(); ! reading.ok())
            error = juce::String::fromUTF8(reading.error.c_str());
    if (error.isNotEmpty())
        return {{}, error};
    scale.name = scl.getFileName().substring(0, kMaxNameCharacters);
    return {scale, {}};
}
} // namespace tarvex

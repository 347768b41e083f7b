/*
 * Turns a library document into presets that need no further parsing or compiling. The constructor
 * lays each preset over the library default and derives the patch, both sets of knob values and
 * the combo set-up from that one merged object. Results are appended in library order, so a
 * library index is also valid for the compiled list. A process-wide weak pointer lets later
 * callers share the object without keeping it alive.
 */
#include "sound/FactorySounds.h"

#include "sound/PatchCompiler.h"

#include <cmath>
#include <mutex>

namespace tarvex
{
namespace
{
/** A parameter's own conversions, as JUCE's ranged parameters make them: snapped to the step on the
    way in and out, the normalised value clamped to 0..1. */
float toNormalised(const juce::NormalisableRange<float>& range, float v)
{
    return range.convertTo0to1(range.snapToLegalValue(v));
}

float fromNormalised(const juce::NormalisableRange<float>& range, float x)
{
    return range.snapToLegalValue(range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, x)));
}
} // namespace

float asHostParameterHolds(const KnobDef& knob, float plainValue)
{
    // A value that is not a number leaves a parameter as it was: its default, here.
    if (! std::isfinite(plainValue))
        plainValue = knob.defaultValue;
    // Setting stores from(to(v)); the value read back is from(to(stored)).
    const auto range = makeRange(knob);
    const float stored = fromNormalised(range, toNormalised(range, plainValue));
    // With a range of 0..4 and step 1, 2.6 becomes 3, then 0.75, then 3 again. On a logarithmic
    // range this second trip can still move the last bits, so it is not redundant.
    return fromNormalised(range, toNormalised(range, stored));
}

bool readCombo(const Library& library, const juce::var& merged, ComboSetup& combo)
{
    const juce::var setup = merged["combo"];
    const auto* object = setup.getDynamicObject();
    if (object == nullptr)
        return false;

    const auto has = [object](const char* key) { return object->hasProperty(key); };
    // A false return above leaves combo untouched; from here it is reset, so no field of an
    // earlier read survives.
    combo = {};
    combo.soundB = library.indexOf(setup["b"].toString());
    combo.layerMode = setup["mode"].toString() == "split" ? kLayerSplit : kLayerBoth;
    combo.hasSplit = has("split");
    if (combo.hasSplit)
        combo.splitNote = (float) (double) setup["split"];
    combo.bVolume = has("bvol") ? (float) (double) setup["bvol"] : 0.8f;
    combo.bOctave = has("boct") ? (float) (double) setup["boct"] : 0.0f;
    return true;
}

FactorySounds::FactorySounds(const juce::String& libraryJson)
{
    // The whole library must be loaded before the loop, because a combo may name a sound B that
    // comes later in the list.
    lib.load(libraryJson);
    const auto& knobs = knobDefs();
    sounds.reserve(lib.presets.size());
    for (const auto& preset : lib.presets)
    {
        const juce::var merged = mergePreset(lib.def, preset.data);
        FactorySound sound;
        sound.patch = makePatch(merged);
        for (size_t j = 0; j < sound.knobValues.size() && j < knobs.size(); ++j)
        {
            sound.knobValues[j] = knobValueFromPatch(knobs[j], merged);
            sound.hostKnobValues[j] = asHostParameterHolds(knobs[j], sound.knobValues[j]);
        }
        sound.mono = (bool) merged["mono"];
        sound.isCombo = readCombo(lib, merged, sound.combo);
        sounds.push_back(std::move(sound));
    }
}

std::shared_ptr<const FactorySounds> FactorySounds::shared(const char* libraryJson, int numBytes)
{
    static std::mutex mutex;
    static std::weak_ptr<const FactorySounds> current;
    static const char* currentSource = nullptr;

    // Held during the build as well, so two first callers at once cannot both compile the library.
    const std::scoped_lock lock(mutex);
    // The source is compared by address, not by text. Another address builds anew, and holders of
    // the earlier object keep theirs.
    if (auto held = current.lock(); held != nullptr && currentSource == libraryJson)
        return held;

    auto built = std::make_shared<const FactorySounds>(juce::String::fromUTF8(libraryJson, numBytes));
    current = built;
    currentSource = libraryJson;
    return built;
}
} // namespace tarvex

/*
 * Checks the limits for numeric preset fields from two sides. The factory library is loaded from
 * the embedded JSON, each preset is merged with the library's defaults, and each number that has a
 * range must come out of it unchanged. Hand-made ranges then show what happens to extreme,
 * infinite and NaN input.
 */
#include "sound/PatchRanges.h"
#include "sound/Library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The embedded resources; the generated header is private to the plug-in target.
namespace BinaryData
{
const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);
}

using tarvex::FieldRange;

namespace
{
/** The objects of a merged preset that hold a range's key: the preset itself, one of its groups,
    or every layer (or every layer's "env" or "pe"). */
std::vector<juce::var> holdersOf(const juce::var& preset, const FieldRange& range)
{
    const juce::String group(range.group);
    if (group.isEmpty())
        return {preset};
    // A group such as "fx" is one object of the preset. Layer groups yield one holder per layer,
    // and "layer.env" is split at the dot to reach "env" inside it.
    if (! group.startsWith("layer"))
        return {preset[range.group]};

    std::vector<juce::var> holders;
    if (const auto* layers = preset["layers"].getArray())
        for (const auto& layer : *layers)
            holders.push_back(group == "layer" ? layer
                                               : layer[group.fromFirstOccurrenceOf(".", false, false).toRawUTF8()]);
    return holders;
}
} // namespace

TEST(PatchRanges, EveryFactorySoundLiesInsideEveryRange)
{
    // So holding numbers to their ranges leaves every factory sound exactly as it was.
    int size = 0;
    const char* data = BinaryData::getNamedResource("presets_json", size);
    ASSERT_NE(data, nullptr);
    tarvex::Library library;
    library.load(juce::String::fromUTF8(data, size));
    ASSERT_EQ(library.presets.size(), 160u);

    int checked = 0;
    for (const auto& preset : library.presets)
    {
        const juce::var merged = tarvex::mergePreset(library.def, preset.data);
        for (const auto& range : tarvex::patchRanges())
            for (const auto& holder : holdersOf(merged, range))
            {
                const auto* object = holder.getDynamicObject();
                // A layer without "env" or "pe" gives a holder that is not an object, and a preset
                // need not set each key, so both are skipped.
                if (object == nullptr || ! object->hasProperty(range.key))
                    continue;
                const double v = object->getProperty(range.key);
                ++checked;
                EXPECT_EQ(range.apply(v), (float) v) << preset.name << ": " << range.group << " " << range.key;
            }
    }
    // Without a minimum count the test would pass even if no holder or key had been found.
    EXPECT_GT(checked, 3000);
}

TEST(PatchRanges, ApplyClampsNumbersAndReplacesWhatIsNotANumber)
{
    const FieldRange echo{"fx", "dtime", 0.02f, 2.0f, 0.375f};
    const FieldRange synced{"fx", "dsync", 1.0f / 64.0f, 16.0f, 0.0f, true};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        // Refers to echo and synced above, which outlive the table.
        const FieldRange& range;
        double value;
        float expected;
    } cases[]{
        {echo, 0.5, 0.5f},    {echo, 1e300, 2.0f},          {echo, -1e300, 0.02f},  {echo, 0.0, 0.02f},
        {echo, inf, 0.375f},  {echo, -inf, 0.375f},         {echo, nan, 0.375f},    {synced, 0.0, 0.0f},
        {synced, -3.0, 0.0f}, {synced, 1e-9, 1.0f / 64.0f}, {synced, 100.0, 16.0f}, {synced, nan, 0.0f},
    };
    // Limits apply to the double, so 1e300 becomes 2.0, while infinity becomes the default 0.375.
    // With the last flag set, 0 and below stay 0 instead of rising to 1/64.
    for (const auto& c : cases)
        EXPECT_EQ(c.range.apply(c.value), c.expected) << c.range.key << " " << c.value;
}

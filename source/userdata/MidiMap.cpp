/*
 * Translates between a JSON map of controller numbers to setting ids and an array of target
 * indices plus one. Both read and update go through parse, and update applies the caller's edit
 * between parse and toJson. Ids are resolved against the learnIds passed in, so one absent from
 * that list is dropped by parse and does not come back out of toJson.
 */
#include "userdata/MidiMap.h"

#include "userdata/UserFiles.h"

#include <algorithm>

namespace tarvex::midimap
{
namespace
{
// C's atoi on the key: optional blanks and sign, then decimal digits; "07" is 7, "x" is 0.
int atoiKey(const juce::String& key)
{
    auto p = key.getCharPointer();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p == '-'), ++p;
    long long value = 0;
    // Saturate early: any number past 1000 is already outside the controller range.
    while (*p >= '0' && *p <= '9')
    {
        // The cap keeps the multiplication from overflowing however many digits follow; a wrapped
        // number could land on a learnable controller, while 1000000 cannot.
        value = juce::jmin<long long>(value * 10 + (*p - '0'), 1000000);
        ++p;
    }
    return (int) (negative ? -value : value);
}
} // namespace

int targetIndex(const LearnIds& learnIds, const juce::String& id)
{
    if (id.isEmpty())
        return -1;
    const auto found = std::find(learnIds.begin(), learnIds.end(), id);
    return found == learnIds.end() ? -1 : (int) (found - learnIds.begin());
}

juce::File defaultFile()
{
    return userDataFolder().getChildFile("midi.json");
}

Bindings parse(const juce::var& root, const LearnIds& learnIds)
{
    Bindings bindings{};
    if (auto* map = root.getDynamicObject())
    {
        for (const auto& [key, value] : map->getProperties())
        {
            const int cc = atoiKey(key.toString());
            const int t = targetIndex(learnIds, value.toString());
            // Key "07" with the third learnable id stores 3 at index 7. Keys "7" and "07" mean the
            // same controller, and the one visited later wins.
            if (t >= 0 && isLearnable(cc))
                bindings[(size_t) cc] = t + 1;
        }
    }
    return bindings;
}

Bindings read(const juce::File& file, const LearnIds& learnIds)
{
    return parse(readJsonFile(file), learnIds);
}

juce::var toJson(const Bindings& bindings, const LearnIds& learnIds)
{
    // The returned var takes shared ownership of this object, so nothing here deletes it.
    auto* map = new juce::DynamicObject();
    for (int cc = 0; cc < kNumControllers; ++cc)
        if (const int t = bindings[(size_t) cc]; t >= 1 && t <= (int) learnIds.size())
            map->setProperty(juce::String(cc), learnIds[(size_t) t - 1]);
    return map;
}

FileSave update(const juce::File& file, const LearnIds& learnIds, const std::function<void(Bindings&)>& change)
{
    const auto isMap = [](const juce::var& root) { return root.getDynamicObject() != nullptr; };
    const auto changed = [&](const juce::var& onDisk)
    {
        Bindings bindings = parse(onDisk, learnIds);
        change(bindings);
        return toJson(bindings, learnIds);
    };
    return updateSharedJsonFile(file, isMap, changed);
}
} // namespace tarvex::midimap

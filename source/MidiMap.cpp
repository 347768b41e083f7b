/*
 * Converts MIDI learn bindings between an array indexed by controller number and a JSON object
 * that maps controller numbers to parameter ids. Reading resolves the ids against learnIds in
 * parse, and writing goes back through toJson. Because the file stores ids rather than positions,
 * it keeps its meaning when the order of learnIds changes.
 */
#include "MidiMap.h"

#include "UserFiles.h"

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
        value = juce::jmin<long long>(value * 10 + (*p - '0'), 1000000);
        ++p;
    }
    return (int) (negative ? -value : value);
}
} // namespace

int targetIndex(const juce::StringArray& learnIds, const juce::String& id)
{
    return id.isEmpty() ? -1 : learnIds.indexOf(id);
}

juce::File defaultFile()
{
    return userDataFolder().getChildFile("midi.json");
}

Bindings parse(const juce::var& root, const juce::StringArray& learnIds)
{
    Bindings bindings {};
    if (auto* map = root.getDynamicObject())
    {
        for (const auto& [key, value] : map->getProperties())
        {
            const int cc = atoiKey(key.toString());
            const int t = targetIndex(learnIds, value.toString());
            // Entries hold the target index plus one, so 0 means unbound: learnIds[2] is stored as
            // 3. The isLearnable test must come before the store, since the cast turns a negative
            // cc into a huge index. Keys "7" and "07" share an entry; the later one wins.
            if (t >= 0 && isLearnable(cc))
                bindings[(size_t) cc] = t + 1;
        }
    }
    return bindings;
}

Bindings read(const juce::File& file, const juce::StringArray& learnIds)
{
    return parse(readJsonFile(file), learnIds);
}

juce::var toJson(const Bindings& bindings, const juce::StringArray& learnIds)
{
    auto* map = new juce::DynamicObject();
    for (int cc = 0; cc < kNumControllers; ++cc)
        if (const int t = bindings[(size_t) cc]; t >= 1 && t <= learnIds.size())
            map->setProperty(juce::String(cc), learnIds[t - 1]);
    // The returned var holds a counted reference to the object, so nothing here deletes it.
    return map;
}

bool write(const juce::File& file, const Bindings& bindings, const juce::StringArray& learnIds)
{
    return writeJsonFile(file, toJson(bindings, learnIds));
}
} // namespace tarvex::midimap

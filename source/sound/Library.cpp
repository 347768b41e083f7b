#include "sound/Library.h"

namespace tarvex
{
namespace
{
// A JSON object proper: juce::var also calls arrays objects.
juce::DynamicObject* asObject(const juce::var& v)
{
    return v.getDynamicObject();
}
} // namespace

juce::var mergePreset(const juce::var& base, const juce::var& overlay)
{
    // var::clone copies every nested object and array, so the result shares nothing with its sources.
    juce::var result = base.clone();

    auto* over = asObject(overlay);
    if (over == nullptr)
        return result;

    // Only reached with a base that is not an object, which the library default always is.
    if (asObject(result) == nullptr)
        result = new juce::DynamicObject();

    auto* merged = asObject(result);
    for (const auto& [key, value] : over->getProperties())
    {
        auto* group = asObject(value);
        auto* target = asObject(merged->getProperty(key));
        if (group != nullptr && target != nullptr)
        {
            // One level deep: each key of the group replaces or joins the default's group.
            for (const auto& [innerKey, innerValue] : group->getProperties())
                target->setProperty(innerKey, innerValue.clone());
        }
        else
        {
            merged->setProperty(key, value.clone());
        }
    }
    return result;
}

void Library::load(const juce::String& jsonText)
{
    *this = Library();

    const juce::var doc = juce::JSON::parse(jsonText);
    // Text that fails to parse yields a void var, so this test covers broken JSON as well as a
    // document that is an array or a plain value.
    if (asObject(doc) == nullptr)
        return;

    def = doc["def"];
    aliases = doc["aliases"];

    if (const auto* bankList = doc["banks"].getArray())
    {
        for (int bi = 0; bi < bankList->size(); ++bi)
        {
            const juce::var& bank = bankList->getReference(bi);
            // A bank is added even when it has no presets, which keeps bi equal to its position in
            // banks.
            banks.push_back({bank["name"].toString(), bank["color"].toString()});

            if (const auto* presetList = bank["presets"].getArray())
                for (const auto& p : *presetList)
                    presets.push_back({p["name"].toString(), p["ref"].toString(), bi, p});
        }
    }
}

int Library::indexOf(const juce::String& name) const
{
    const auto find = [this](const juce::String& wanted)
    {
        // With duplicate names the first preset in bank order wins.
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == wanted)
                return (int) i;
        return -1;
    };

    // Current names are tried first, so an alias cannot hide a preset that really has that name.
    if (const int direct = find(name); direct >= 0)
        return direct;

    const auto* table = asObject(aliases);
    if (name.isEmpty() || table == nullptr)
        return -1;

    // Old names map to current names once; an alias of an alias is not followed.
    const juce::Identifier oldName(name);
    if (! table->hasProperty(oldName))
        return -1;
    return find(table->getProperty(oldName).toString());
}

void Library::migrateNames(juce::var& preset) const
{
    auto* stored = asObject(preset);
    const auto* table = asObject(aliases);
    if (stored == nullptr || table == nullptr)
        return;

    const juce::String name = stored->getProperty("name").toString();
    if (name.isEmpty() || ! table->hasProperty(juce::Identifier(name)))
        return;

    // An alias whose target is not in the library leaves the stored name and description as they
    // were.
    if (const int i = indexOf(name); i >= 0)
    {
        stored->setProperty("name", presets[(size_t) i].name);
        stored->setProperty("ref", presets[(size_t) i].ref);
    }
}

int Library::indexOfNumberOrName(const juce::String& text) const
{
    const int byNumber = indexFromPnum(text);
    // A display number can reach 207 ("Z8"), so it is checked against the library's size; one past
    // the end is still tried as a name.
    if (byNumber >= 0 && byNumber < (int) presets.size())
        return byNumber;
    return indexOf(text.trim());
}

juce::String pnum(int index)
{
    // Index 81 gives 81 / 8 = 10, letter K, and 81 % 8 + 1 = 2. A failed lookup's -1 would print
    // as "A0", so callers need to test for it first.
    return juce::String::charToString((juce::juce_wchar)('A' + index / 8)) + juce::String(index % 8 + 1);
}

int indexFromPnum(const juce::String& number)
{
    const auto upper = number.trim().toUpperCase();
    // The length is tested first so that both character reads below are within the text.
    if (upper.length() != 2 || upper[0] < 'A' || upper[0] > 'Z' || upper[1] < '1' || upper[1] > '8')
        return -1;
    return (upper[0] - 'A') * 8 + (upper[1] - '1');
}
} // namespace tarvex

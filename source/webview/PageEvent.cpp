#include "PageEvent.h"

namespace tarvex::webview
{
namespace
{
int nestingDepth(const juce::String& text)
{
    // Mirrors what JUCE's parser takes for a string: either quote, with backslash escapes.
    int depth = 0, deepest = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
            deepest = juce::jmax(deepest, ++depth);
        else if (c == ']' || c == '}')
            depth = juce::jmax(0, depth - 1);
    }
    return deepest;
}
} // namespace

bool parseUntrustedJson(const juce::String& text, juce::var& result)
{
    if (nestingDepth(text) > kMaxJsonDepth)
        return false;
    return juce::JSON::parse(text, result).wasOk();
}

std::optional<PageEvent> readPageEvent(const juce::String& text)
{
    juce::var parsed;
    if (! parseUntrustedJson(text, parsed))
        return {};
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return {};

    const auto& id = object->getProperty("id");
    const auto& payload = object->getProperty("payload");
    if (! id.isString() || id.toString().isEmpty() || payload.getDynamicObject() == nullptr)
        return {};
    return PageEvent{id.toString(), payload};
}

} // namespace tarvex::webview

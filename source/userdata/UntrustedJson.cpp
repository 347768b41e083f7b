#include "userdata/UntrustedJson.h"

namespace tarvex
{
namespace
{
// Deepest bracket nesting outside string constants, counted before the recursive parser runs.
// Mirrors what JUCE's parser takes for a string: either quote, with backslash escapes.
int nestingDepth(const juce::String& text)
{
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
} // namespace tarvex

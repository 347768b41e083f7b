/*
 * Turns text posted by the page into an event, or into nothing when a check fails.
 */
#include "PageEvent.h"

#include "userdata/UntrustedJson.h"

namespace tarvex::webview
{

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
    // A payload that is an array, a number or missing has no dynamic object; an empty {} passes.
    if (! id.isString() || id.toString().isEmpty() || payload.getDynamicObject() == nullptr)
        return {};
    return PageEvent{id.toString(), payload};
}

} // namespace tarvex::webview

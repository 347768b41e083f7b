#include "PluginEditor.h"

#include "BinaryData.h"

#include <cmath>
#include <cstring>

namespace tarvex
{
EditorSize defaultEditorSize(std::optional<juce::Rectangle<int>> workArea)
{
    const juce::int64 aw = workArea ? workArea->getWidth() : 1440;
    const juce::int64 ah = workArea ? workArea->getHeight() : 860;

    // Leave a margin on narrow displays and room for a title bar and task bar on short ones.
    const auto w1 = juce::jmin(aw, (juce::int64) 1300) - 60;
    const auto w2 = (ah - 90) * kPageDesignWidth / kPageDesignHeight;
    const int width = (int) juce::jmax((juce::int64) kEditorMinWidth, juce::jmin(w1, w2));
    const int height = (int) std::lround((double) width * kPageDesignHeight / kPageDesignWidth);
    return {width, height};
}

EditorSize openingEditorSize(int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> workArea)
{
    // 0 × 0 means the editor was never opened on this instance.
    if (storedWidth >= kEditorMinWidth && storedHeight >= 400)
        return {storedWidth, storedHeight};
    return defaultEditorSize(workArea);
}

std::optional<webview::WebBrowserComponent::Resource> pageResource(const juce::String& path)
{
    if (path.isNotEmpty() && path != "/" && ! path.startsWith("/index.html"))
        return std::nullopt;

    webview::WebBrowserComponent::Resource resource;
    resource.data.resize((size_t) BinaryData::ui_htmlSize);
    std::memcpy(resource.data.data(), BinaryData::ui_html, resource.data.size());
    resource.mimeType = "text/html";
    return resource;
}
} // namespace tarvex

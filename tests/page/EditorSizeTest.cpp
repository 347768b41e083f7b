// The editor's opening size and the resources it serves the web view.

#include "page/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace tarvex
{
std::ostream& operator<<(std::ostream& out, const EditorSize& size)
{
    return out << size.width << " x " << size.height;
}
} // namespace tarvex

namespace
{
using tarvex::EditorSize;

TEST(EditorSize, DefaultFitsTheWorkAreaAtThePagesShape)
{
    struct Case
    {
        int workWidth, workHeight;
        EditorSize size;
    };
    const Case cases[] = {
        {1440, 860, {1158, 770}},  // height-bound: (860 − 90) × 1240 / 824 = 1158.7
        {1920, 1055, {1240, 824}}, // the design size, with room to spare
        {2560, 1400, {1240, 824}}, // never wider than the design on big displays
        {1280, 1024, {1220, 811}}, // width-bound: 1280 − 60; 1220 × 824 / 1240 = 810.7
        {1024, 600, {767, 510}},   // (600 − 90) × 1240 / 824 = 767.5, truncated
        {800, 480, {700, 465}},    // never below the minimum width; 700 × 824 / 1240 = 465.2
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvex::defaultEditorSize(juce::Rectangle<int>(30, 25, c.workWidth, c.workHeight)), c.size)
            << c.workWidth << " x " << c.workHeight;

    // Without any display the editor sizes itself for a 1440 × 860 work area.
    EXPECT_EQ(tarvex::defaultEditorSize(std::nullopt), (EditorSize{1158, 770}));
}

TEST(EditorSize, StoredSizeIsUsedWhenItIsARealOne)
{
    const juce::Rectangle<int> fullHd(0, 0, 1920, 1055);
    struct Case
    {
        int storedWidth, storedHeight;
        EditorSize size;
    };
    const Case cases[] = {
        {0, 0, {1240, 824}},    // never opened: the default
        {800, 531, {800, 531}}, // as stored, even slightly off the page's shape
        {700, 400, {700, 400}},
        {699, 600, {1240, 824}},
        {900, 399, {1240, 824}},
        {2400, 1594, {2400, 1594}},
        {-5, 900, {1240, 824}},
        // Beyond the largest size an editor can take: a hand-made or corrupt state.
        {2401, 1594, {1240, 824}},
        {2400, 1595, {1240, 824}},
        {100000, 60000, {1240, 824}},
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), {1240, 824}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvex::openingEditorSize(c.storedWidth, c.storedHeight, fullHd), c.size)
            << c.storedWidth << " x " << c.storedHeight;
}

TEST(PageResources, OnlyThePagesOwnPathsServeTheEmbeddedPage)
{
    // The embedded page is the built page, byte for byte.
    juce::MemoryBlock built;
    ASSERT_TRUE(juce::File(ALVERIQ_BINARY_DIR).getChildFile("page/ui.html").loadFileAsData(built));
    ASSERT_GT(built.getSize(), 1000u);

    for (const char* path : {"/", "", "/index.html", "/index.html?v=2", "/index.html#top", "/index.htmlx"})
    {
        const auto resource = tarvex::pageResource(path);
        ASSERT_TRUE(resource.has_value()) << "'" << path << "'";
        EXPECT_EQ(resource->mimeType, "text/html");
        ASSERT_EQ(resource->data.size(), built.getSize());
        EXPECT_EQ(std::memcmp(resource->data.data(), built.getData(), built.getSize()), 0);
    }

    for (const char* path : {"/presets.json", "/ui.html", "/index.htm", "/../index.html", "index.html", "//",
                             "/fonts/index.html", "/INDEX.HTML", "/ index.html", "/favicon.ico"})
        EXPECT_FALSE(tarvex::pageResource(path).has_value()) << "'" << path << "'";
}
} // namespace

#include "page/PluginEditor.h"

#include "BinaryData.h"
#include "page/PageCommands.h"
#include "page/UiSnapshots.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <array>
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
    // 0 × 0 means the editor was never opened on this instance. A size beyond the limits was never
    // recorded by an editor: a hand-made or corrupt state would otherwise ask for a window (and a
    // web view backing store) of any size.
    if (storedWidth >= kEditorMinWidth && storedHeight >= 400 && storedWidth <= kEditorMaxWidth &&
        storedHeight <= kEditorMaxHeight)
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

namespace
{
tarvex::webview::WebBrowserComponent::Options browserOptions(TarvexEditor& editor)
{
    return tarvex::webview::WebBrowserComponent::Options{}
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider([](const juce::String& path) { return tarvex::pageResource(path); })
        // The panel's wall colour and the product name until the page is drawn: never a white window.
        .withPlaceholder(juce::Colour(0xff121110), JucePlugin_Name)
        // A player who closes and opens the editor between songs (or a host that scans) does not
        // wait for WebKit to start again.
        .withHelperKeptForReuse()
        .withEventListener("cmd", [&editor](const juce::var& payload) { editor.handlePageCommand(payload); });
}

// The work area of the display the player is looking at: the one under the mouse, else the nearest.
std::optional<juce::Rectangle<int>> workAreaUnderMouse()
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForPoint(juce::Desktop::getMousePosition());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}
} // namespace

TarvexEditor::TarvexEditor(TarvexProcessor& p)
    : AudioProcessorEditor(&p), panel(
                                    p, [this] { handshake(); }, [this](int sound) { chooseScale(sound); }),
      browser(browserOptions(*this))
{
    const int storedWidth = panel.storedWidth();
    const int storedHeight = panel.storedHeight();

    // Memories saved by another instance since this one started show up at once.
    panel.reloadSlots();

    addAndMakeVisible(browser);
    browser.goToURL(tarvex::webview::WebBrowserComponent::getResourceProviderRoot());

    setResizable(true, true);
    setResizeLimits(tarvex::kEditorMinWidth, tarvex::kEditorMinHeight, tarvex::kEditorMaxWidth,
                    tarvex::kEditorMaxHeight);
    getConstrainer()->setFixedAspectRatio((double) tarvex::kPageDesignWidth / tarvex::kPageDesignHeight);

    const auto size = tarvex::openingEditorSize(storedWidth, storedHeight, workAreaUnderMouse());
    setSize(size.width, size.height);

    sizeApplied = true;
    resized();
    startTimer(33);
}

TarvexEditor::~TarvexEditor()
{
    stopTimer();
}

void TarvexEditor::resized()
{
    browser.setBounds(getLocalBounds());
    // Sizes passed through while constructing are not the player's; the final one and every
    // later one is, and the next editor opens at it.
    if (sizeApplied)
    {
        panel.storeSize(getWidth(), getHeight());
    }
}

void TarvexEditor::handlePageCommand(const juce::var& payload)
{
    // The page says so once its fonts are in and it has drawn the instrument.
    if (payload["t"].toString() == "drawn")
        browser.revealPage();
    tarvex::runPageCommand(payload, panel);
    // The page hears how every save went, even when the state reads as before (a second failed save).
    if (payload["t"].toString() == "saveSlot")
        lastStateJson = {};
}

void TarvexEditor::chooseScale(int sound)
{
    const juce::String title =
        juce::String("Scale for sound ") + (sound == 0 ? "A" : "B") + " (.scl, with its .kbm if any)";
    scaleChooser = std::make_unique<juce::FileChooser>(title, scaleFolder, "*.scl;*.kbm");
    const int modes = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                      juce::FileBrowserComponent::canSelectMultipleItems;
    scaleChooser->launchAsync(modes, [this, sound](const juce::FileChooser& chooser)
                              { takeScaleFiles(sound, chooser.getResults()); });
}

void TarvexEditor::takeScaleFiles(int sound, const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;
    juce::File scl, kbm;
    for (const auto& file : files)
    {
        if (scl == juce::File() && file.hasFileExtension("scl"))
            scl = file;
        else if (kbm == juce::File() && file.hasFileExtension("kbm"))
            kbm = file;
    }
    scaleFolder = files.getFirst().getParentDirectory();
    if (scl == juce::File())
    {
        send("notice", "Scale refused: no .scl file chosen");
        return;
    }
    const auto read = tarvex::readScaleFiles(scl, kbm);
    const auto error = read.error.isNotEmpty() ? read.error : panel.setScale(sound, read.scale);
    send("notice", error.isNotEmpty()
                       ? error
                       : juce::String("Scale ") + (sound == 0 ? "A" : "B") + ": " + panel.scaleOf(sound).title());
}

void TarvexEditor::handshake()
{
    // A page that (re)loads starts from nothing: send it everything again.
    pageReady = true;
    lastStateJson = {};
    lastKeysJson = {};
    send("init", panel.init());
    timerCallback();
}

void TarvexEditor::timerCallback()
{
    if (! pageReady)
        return;

    // Events are dropped while the web view is hidden, yet the caches move on; when it shows
    // again, everything goes anew so that the page does not keep what it missed.
    const bool showing = browser.isShowing();
    if (showing && ! browserWasShowing)
    {
        lastStateJson = {};
        lastKeysJson = {};
    }
    browserWasShowing = showing;

    // Only a changed snapshot goes out, so an idle instrument sends nothing but the scope.
    const auto state = panel.state();
    const auto stateJson = juce::JSON::toString(state, true);
    if (stateJson != lastStateJson)
    {
        lastStateJson = stateJson;
        send("state", state);
    }

    const auto keys = panel.keysDown();
    const auto keyList = tarvex::makeKeysList(keys.data());
    const auto keysJson = juce::JSON::toString(keyList, true);
    if (keysJson != lastKeysJson)
    {
        lastKeysJson = keysJson;
        send("keys", keyList);
    }

    // The audio thread keeps writing while this reads, sample by sample without tearing; the trace
    // starts far enough behind the write position that what it shows is whole.
    static_assert(ProcessorPanel::kScopeSize == tarvex::kScopeRingSize);
    std::array<float, ProcessorPanel::kScopeSize> ring;
    const int writePos = panel.readScope(ring);
    send("scope", tarvex::makeScopeTrace(ring.data(), writePos));
}

void TarvexEditor::send(const juce::Identifier& eventId, const juce::var& payload)
{
    if (onEventSent)
        onEventSent(eventId, payload);
    browser.emitEventIfBrowserIsVisible(eventId, payload);
}

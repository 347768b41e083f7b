#pragma once

#include "plugin/ProcessorPanel.h"
#include "webview/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class TarvexProcessor;

namespace tarvex
{
/** The editor's size limits: the page is designed at 1240 × 824 and keeps that shape. */
constexpr int kEditorMinWidth = 700, kEditorMinHeight = 465;
constexpr int kEditorMaxWidth = 2400, kEditorMaxHeight = 1594;
constexpr int kPageDesignWidth = 1240, kPageDesignHeight = 824;

struct EditorSize
{
    int width = 0, height = 0;
    bool operator==(const EditorSize&) const = default;
};

/** The size a first opening gets on a display with this work area (1440 × 860 when there is no
    display): the design width when it fits with a margin, else as wide as the work area's height
    allows at the page's shape, never narrower than 700. */
EditorSize defaultEditorSize(std::optional<juce::Rectangle<int>> workArea);

/** The stored size when it is a real one (at least 700 × 400, at most 2400 × 1594), else the default. */
EditorSize openingEditorSize(int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> workArea);

/** The web view's resources: the embedded front panel at "/", "" and "/index.html…", served
    unchanged as text/html; nothing else, so the page can load nothing from outside itself. */
std::optional<webview::WebBrowserComponent::Resource> pageResource(const juce::String& path);
} // namespace tarvex

/** The instrument's window: a web view showing the front panel, and the bridge between the page's
    commands and the processor. Once the page says "ready" it gets "init", then every 33 ms the
    "state" and the sounding "keys" when they changed and a "scope" trace. Message thread only. */
class TarvexEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TarvexEditor(TarvexProcessor&);
    ~TarvexEditor() override;

    void resized() override;
    /** The 33 ms push; also run once right after "ready". */
    void timerCallback() override;

    /** Carries out one command from the page, as a "cmd" event from it does. */
    void handlePageCommand(const juce::var& payload);

    /** Opens a file chooser for sound 0 (A) or 1 (B): a scale file and, optionally, its keyboard
        mapping, chosen together. Asynchronous; choosing nothing changes nothing. */
    void chooseScale(int sound);
    /** The files chosen for a sound's scale (the first .scl and the first .kbm count): the sound
        plays the scale, or nothing changes and the display shows the one line why. The page is told
        either way with a "notice". */
    void takeScaleFiles(int sound, const juce::Array<juce::File>& files);

    /** Told of every event the editor sends the page, shown or not (for tests and diagnostics). */
    std::function<void(const juce::Identifier& eventId, const juce::var& payload)> onEventSent;

    tarvex::webview::WebBrowserComponent& getBrowser() { return browser; }

private:
    void handshake();
    void send(const juce::Identifier& eventId, const juce::var& payload);

    ProcessorPanel panel;
    tarvex::webview::WebBrowserComponent browser;
    bool pageReady = false;
    bool sizeApplied = false;
    juce::String lastStateJson;
    juce::String lastKeysJson;
    bool browserWasShowing = false;                  // at the previous tick
    std::unique_ptr<juce::FileChooser> scaleChooser; // the one open, if any; closed with the editor
    juce::File scaleFolder;                          // where the last scale was chosen

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarvexEditor)
};

#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarvex::webview
{

class HelperProcess;

/** A web page inside the editor, with a small event bridge between its script and C++.

    The page runs in alveriq-webview-helper (GTK and WebKit in a process of their own,
    see HelperProtocol.h), embedded in this component's area through XEmbed. With native
    integration the page's script has window.__JUCE__.backend, defined before its own
    script runs:
      - emitEvent(id, payload) reaches the listener registered for id with the payload,
        which must be an object; anything else the page sends is dropped;
      - addEventListener(id, fn) receives what emitEventIfBrowserIsVisible sends, in order.
    The page's resources come from the resource provider, asked with each request's path.

    The page's own scheme is all it reaches: it navigates nowhere else, opens no windows,
    downloads nothing and has no network.

    With a placeholder, the component paints it (a background colour and a line of text) until
    revealPage(): the page meanwhile loads and draws just outside the component's area, so that
    it appears only once drawn, never as a blank or half-drawn window.

    If the helper cannot start or stops, the component shows a short message instead of
    the page, on the placeholder's background; nothing else depends on it. Use it on the message thread only; listeners
   and the resource provider are called there too, and must not delete the component. */
class WebBrowserComponent : public juce::Component, private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Called with the path of each request the page makes ("/", "/index.html", ...);
        no resource means a not-found. */
    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;
    using EventListener = std::function<void(const juce::var& payload)>;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled(bool enabled = true) const
        {
            auto copy = *this;
            copy.nativeIntegration = enabled;
            return copy;
        }

        /** Without this, hiding the component unloads the page and showing it loads it again. */
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const
        {
            auto copy = *this;
            copy.keepPageLoaded = true;
            return copy;
        }

        [[nodiscard]] Options withResourceProvider(ResourceProvider provider) const
        {
            auto copy = *this;
            copy.resourceProvider = std::move(provider);
            return copy;
        }

        [[nodiscard]] Options withEventListener(const juce::Identifier& eventId, EventListener listener) const
        {
            auto copy = *this;
            copy.eventListeners.emplace_back(eventId, std::move(listener));
            return copy;
        }

        /** When the component goes, its helper is kept (one per process; for ten minutes, until
            JUCE shuts down or until endKeptHelper()) for the next component with the same options,
            which then starts without waiting for a new helper and WebKit's processes: a window that
            is closed and opened again shows its page in a fraction of the time. Nothing the page
            before sent reaches the next component, however late it arrives. */
        [[nodiscard]] Options withHelperKeptForReuse() const
        {
            auto copy = *this;
            copy.keepHelper = true;
            return copy;
        }

        /** Painted until revealPage(); the failure message uses the same background. */
        [[nodiscard]] Options withPlaceholder(juce::Colour colour, const juce::String& text) const
        {
            auto copy = *this;
            copy.placeholder = true;
            copy.background = colour;
            copy.placeholderText = text;
            return copy;
        }

        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        bool placeholder = false;
        bool keepHelper = false;
        juce::Colour background{0xff121416};
        juce::String placeholderText;
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
    };

    /** What a script evaluated with evaluateScript gave: its value, or why it failed. */
    struct ScriptResult
    {
        bool ok = false;
        juce::var value;
        juce::String error;
    };

    explicit WebBrowserComponent(const Options& options);
    ~WebBrowserComponent() override;

    /** Ends the helper kept for reuse, if there is one (message thread). */
    static void endKeptHelper();

    /** The URL whose requests go to the resource provider; "/" and "" are its root. */
    static juce::String getResourceProviderRoot();

    void goToURL(const juce::String& url);

    /** Shows the page in place of the placeholder (call it once the page says it is drawn). */
    void revealPage();

    /** Whether the page is in view: revealed, or shown at once for want of a placeholder. */
    bool isPageRevealed() const { return revealed; }

    /** Calls the page's listeners for eventId with a copy of payload, unless this component
        or one of its parents is hidden (then the event is dropped). */
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload);

    /** For tests: runs functionBody as the body of an async function in the page; its
        return value, awaited and converted to JSON, comes back on the message thread. */
    void evaluateScript(const juce::String& functionBody, std::function<void(const ScriptResult&)> callback);

    /** Whether the helper has started and shows the page, and why not if it cannot. */
    bool isPageShown() const { return state == State::running; }
    bool hasFailed() const { return state == State::failed; }
    juce::String getFailureMessage() const { return failureMessage; }

    /** The helper's process id while it runs, else -1. */
    int getHelperProcessId() const;

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    enum class State
    {
        starting,
        running,
        failed
    };

    class VisibilityWatcher;
    class KeptHelper;

    void startHelper();
    std::string helperKey() const;

    void handleFrame(const juce::String& json);
    void helperAnswered();
    void answerRequest(const juce::var& message);
    void fail(const juce::String& reason);
    void updateEmbedding();
    juce::Rectangle<int> pageBounds() const;
    void send(const juce::var& command);
    void timerCallback() override;

    Options options;
    State state = State::starting;
    juce::String failureMessage;
    juce::String currentUrl;
    bool pageUnloaded = false;
    bool revealed = false;
    std::map<int, std::function<void(const ScriptResult&)>> pendingScripts;
    int nextScript = 1;
    int drainScript = 0;                    // while not 0, a kept helper's page before may still be talking
    std::vector<juce::String> heldCommands; // and commands wait for the answer to this script

    std::unique_ptr<juce::XEmbedComponent> embed;
    std::unique_ptr<HelperProcess> helper;
    std::unique_ptr<VisibilityWatcher> watcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebBrowserComponent)
};

} // namespace tarvex::webview

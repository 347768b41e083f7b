#include "WebBrowserComponent.h"

#include "EmbedRetirement.h"
#include "HelperProcess.h"
#include "HelperProtocol.h"
#include "PageEvent.h"
#include "userdata/UntrustedJson.h"

#include <dlfcn.h>
#include <optional>
#include <unistd.h>
#include <utility>

namespace tarvex::webview
{
namespace
{
namespace proto = protocol;

// A helper that has not shown its window by then is not going to.
constexpr int kStartupTimeoutMs = 20000;
// A page that never says it is drawn is shown anyway after this, as it is.
constexpr int kRevealTimeoutMs = 10000;

// The helper ships next to the binary that holds this code: the plug-in's shared object
// inside its bundle, or the standalone program.
juce::File findHelperProgram()
{
    static const char marker = 0;
    Dl_info info{};
    juce::File self;
    if (::dladdr(&marker, &info) != 0 && info.dli_fname != nullptr && info.dli_fname[0] == '/')
        self = juce::File(juce::CharPointer_UTF8(info.dli_fname));
    else
        self = juce::File("/proc/self/exe").getLinkedTarget();
    return self.getSiblingFile(proto::kHelperName);
}

juce::var makeCommand(const char* op)
{
    auto* command = new juce::DynamicObject();
    command->setProperty("op", op);
    return juce::var(command);
}
} // namespace

// The helper and page of a closed component, waiting for the next one. The helper's window stays
// inside its XEmbed host window, which JUCE unmaps while the host has no parent; the page is
// replaced by an empty one meanwhile, so nothing of it runs or shows. A helper and WebKit's
// processes hold about 200 MiB, so one that nobody takes within kKeptMs is ended.
class WebBrowserComponent::KeptHelper : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    struct Parts
    {
        std::unique_ptr<HelperProcess> helper;
        std::unique_ptr<juce::XEmbedComponent> embed;
        std::string key;    // the options it was started with
        int nextScript = 1; // scripts are numbered on through the helper's life
    };

    KeptHelper() = default;

    ~KeptHelper() override
    {
        stopTimer();
        // JUCE is shutting down: nothing runs what JUCE has left waiting for the window any more.
        kept.embed.reset();
        kept.helper.reset();
        clearSingletonInstance();
    }

    static constexpr int kKeptMs = 10 * 60 * 1000;

    /** Keeps these parts, ending whatever was kept before. */
    void keep(Parts parts)
    {
        end();
        kept = std::move(parts);
        startTimer(kKeptMs);
        kept.helper->onFrame = [](const juce::String&) {};
        // Ended after the helper's own callback has returned, and only if it is still the one kept.
        kept.helper->onExit = [gone = kept.helper.get()]
        {
            juce::MessageManager::callAsync(
                [gone]
                {
                    if (auto* self = getInstanceWithoutCreating(); self != nullptr && self->kept.helper.get() == gone)
                        self->end();
                });
        };
    }

    /** The kept parts, when they were started with the same options. */
    std::optional<Parts> take(const std::string& key)
    {
        if (kept.helper == nullptr || kept.key != key)
            return std::nullopt;
        stopTimer();
        return std::exchange(kept, {});
    }

    void end()
    {
        stopTimer();
        retireEmbed(std::move(kept.embed));
        kept.helper.reset();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(KeptHelper)

private:
    void timerCallback() override { end(); }

    Parts kept;
};

JUCE_IMPLEMENT_SINGLETON(WebBrowserComponent::KeptHelper)

class WebBrowserComponent::VisibilityWatcher : public juce::ComponentMovementWatcher
{
public:
    explicit VisibilityWatcher(WebBrowserComponent& browser) : ComponentMovementWatcher(&browser), owner(browser) {}

    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { owner.updateEmbedding(); }
    void componentVisibilityChanged() override { owner.updateEmbedding(); }

    using ComponentMovementWatcher::componentMovedOrResized;
    using ComponentMovementWatcher::componentVisibilityChanged;

private:
    WebBrowserComponent& owner;
};

WebBrowserComponent::WebBrowserComponent(const Options& o) : options(o), revealed(! o.placeholder)
{
    setOpaque(true);
    watcher = std::make_unique<VisibilityWatcher>(*this);

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        fail("there is no display");
        return;
    }

    const auto program = findHelperProgram();
    if (! program.existsAsFile() || ::access(program.getFullPathName().toRawUTF8(), X_OK) != 0)
    {
        fail("its helper program is missing");
        return;
    }

    if (options.keepHelper)
        if (auto kept = KeptHelper::getInstance()->take(helperKey()))
        {
            helper = std::move(kept->helper);
            embed = std::move(kept->embed);
            nextScript = kept->nextScript;
            // The page before may still be talking: its frames are on their way, and it goes only
            // once the blank page that replaces it has loaded. A script then answers, after the
            // last of them; until that answer, frames are the page before's and this component's
            // commands wait.
            drainScript = nextScript++;
            auto marker = makeCommand("eval");
            marker.getDynamicObject()->setProperty("seq", drainScript);
            marker.getDynamicObject()->setProperty("body", "return 0;");
            helper->send(juce::JSON::toString(marker, true));
        }

    if (helper == nullptr)
    {
        embed = std::make_unique<juce::XEmbedComponent>(true, false);
        helper = std::make_unique<HelperProcess>();
        std::vector<std::string> arguments{
            "--socket",     std::to_string(embed->getHostWindowID()),
            "--parent",     std::to_string(::getpid()),
            "--background", ("#" + options.background.toDisplayString(false)).toStdString()};
        if (! options.nativeIntegration)
            arguments.emplace_back("--no-native-integration");
        const auto error = helper->start(program.getFullPathName().toStdString(), arguments);
        if (error.isNotEmpty())
        {
            fail(error);
            return;
        }
    }
    helper->onFrame = [this](const juce::String& json) { handleFrame(json); };
    helper->onExit = [this] { fail("its helper program stopped"); };
    // Until the helper says hello, or a kept one answers.
    startTimer(kStartupTimeoutMs);
    updateEmbedding();
}

std::string WebBrowserComponent::helperKey() const
{
    return (options.nativeIntegration ? "native " : "plain ") + options.background.toDisplayString(false).toStdString();
}

void WebBrowserComponent::endKeptHelper()
{
    if (auto* kept = KeptHelper::getInstanceWithoutCreating())
        kept->end();
}

WebBrowserComponent::~WebBrowserComponent()
{
    stopTimer();
    watcher.reset();
    // Take the helper's window out of ours first, then end or keep the helper.
    if (embed != nullptr)
        removeChildComponent(embed.get());
    if (options.keepHelper && state == State::running && helper != nullptr)
    {
        auto blank = makeCommand("load");
        blank.getDynamicObject()->setProperty("url", "about:blank");
        send(blank);
        KeptHelper::getInstance()->keep({std::move(helper), std::move(embed), helperKey(), nextScript});
    }
    retireEmbed(std::move(embed));
    helper.reset();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return proto::kRootUrl;
}

void WebBrowserComponent::goToURL(const juce::String& url)
{
    currentUrl = url;
    pageUnloaded = ! options.keepPageLoaded && ! isShowing();
    if (pageUnloaded)
        return; // loaded when the component shows

    auto command = makeCommand("load");
    command.getDynamicObject()->setProperty("url", url);
    send(command);
}

void WebBrowserComponent::revealPage()
{
    if (revealed)
        return;
    revealed = true;
    if (state == State::running)
        stopTimer();
    if (embed != nullptr)
        embed->setBounds(pageBounds());
    repaint();
}

// Until it is revealed the page sits just below the component, where the window clips it away:
// it stays mapped, so WebKit lays it out and draws it as if it were in view.
juce::Rectangle<int> WebBrowserComponent::pageBounds() const
{
    return revealed ? getLocalBounds() : getLocalBounds().withY(getHeight() + 1);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& payload)
{
    // Hidden means hidden by the program: a minimised window still keeps its page current,
    // so that it shows the present state when it is restored.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return;
    if (state == State::failed)
        return;

    auto command = makeCommand("emit");
    command.getDynamicObject()->setProperty("id", eventId.toString());
    command.getDynamicObject()->setProperty("payload", juce::JSON::toString(payload, true));
    send(command);
}

void WebBrowserComponent::evaluateScript(const juce::String& functionBody,
                                         std::function<void(const ScriptResult&)> callback)
{
    if (state == State::failed)
    {
        if (callback)
            callback({false, {}, failureMessage});
        return;
    }

    const int seq = nextScript++;
    pendingScripts[seq] = std::move(callback);
    auto command = makeCommand("eval");
    command.getDynamicObject()->setProperty("seq", seq);
    command.getDynamicObject()->setProperty("body", functionBody);
    send(command);
}

int WebBrowserComponent::getHelperProcessId() const
{
    return helper != nullptr && state != State::failed ? static_cast<int>(helper->getPid()) : -1;
}

void WebBrowserComponent::send(const juce::var& command)
{
    if (helper == nullptr || state == State::failed)
        return;
    if (drainScript != 0)
        heldCommands.push_back(juce::JSON::toString(command, true));
    else
        helper->send(juce::JSON::toString(command, true));
}

void WebBrowserComponent::handleFrame(const juce::String& json)
{
    juce::var message;
    if (! parseUntrustedJson(json, message))
        return;

    const auto op = message["op"].toString();
    if (drainScript != 0 && op != "failed")
    {
        if (op == "evalResult" && static_cast<int>(message["seq"]) == drainScript)
        {
            drainScript = 0;
            for (const auto& command : std::exchange(heldCommands, {}))
                helper->send(command);
            helperAnswered();
        }
        return;
    }

    if (op == "hello")
    {
        helperAnswered();
    }
    else if (op == "failed")
    {
        fail(message["reason"].toString().substring(0, 80));
    }
    else if (op == "request")
    {
        answerRequest(message);
    }
    else if (op == "page")
    {
        // Listeners must not delete this component.
        if (const auto event = readPageEvent(message["json"].toString()))
            for (const auto& [id, listener] : options.eventListeners)
                if (id.toString() == event->id && listener)
                    listener(event->payload);
    }
    else if (op == "evalResult")
    {
        const auto found = pendingScripts.find(static_cast<int>(message["seq"]));
        if (found == pendingScripts.end())
            return;
        auto callback = std::move(found->second);
        pendingScripts.erase(found);

        ScriptResult result;
        result.ok = static_cast<bool>(message["ok"]);
        result.error = message["error"].toString();
        // JUCE's parser takes only objects and arrays at the top; the result may be any value.
        juce::var wrapped;
        if (result.ok && parseUntrustedJson("[" + message["json"].toString() + "]", wrapped))
            result.value = wrapped[0];
        else if (result.ok)
            result = {false, {}, "the result is not JSON"};
        if (callback)
            callback(result);
    }
}

void WebBrowserComponent::helperAnswered()
{
    state = State::running;
    stopTimer();
    if (! revealed)
        startTimer(kRevealTimeoutMs);
    repaint();
}

void WebBrowserComponent::answerRequest(const juce::var& message)
{
    std::optional<Resource> resource;
    if (options.resourceProvider)
        resource = options.resourceProvider(message["path"].toString());

    auto reply = makeCommand("resource");
    auto* fields = reply.getDynamicObject();
    fields->setProperty("seq", message["seq"]);
    fields->setProperty("found", resource.has_value());
    if (resource.has_value())
    {
        fields->setProperty("mime", resource->mimeType);
        fields->setProperty("data", juce::Base64::toBase64(resource->data.data(), resource->data.size()));
    }
    send(reply);
}

void WebBrowserComponent::fail(const juce::String& reason)
{
    if (state == State::failed)
        return;
    state = State::failed;
    heldCommands.clear();
    failureMessage = "The front panel cannot be shown: " + reason + ".";
    stopTimer();
    if (helper != nullptr)
        helper->stop();
    if (embed != nullptr)
        removeChildComponent(embed.get());

    auto scripts = std::move(pendingScripts);
    pendingScripts.clear();
    for (auto& [seq, callback] : scripts)
        if (callback)
            callback({false, {}, failureMessage});
    repaint();
}

void WebBrowserComponent::updateEmbedding()
{
    if (embed == nullptr)
        return;

    const bool showing = isShowing() && state != State::failed;
    if (showing && embed->getParentComponent() == nullptr)
    {
        addAndMakeVisible(*embed);
        embed->setBounds(pageBounds());
    }
    else if (! showing && embed->getParentComponent() != nullptr)
    {
        removeChildComponent(embed.get());
    }

    if (state == State::failed || options.keepPageLoaded || currentUrl.isEmpty())
        return;
    if (showing == pageUnloaded)
    {
        pageUnloaded = ! showing;
        auto command = makeCommand("load");
        command.getDynamicObject()->setProperty("url", showing ? currentUrl : juce::String("about:blank"));
        send(command);
    }
}

void WebBrowserComponent::timerCallback()
{
    if (state == State::starting)
        fail("its helper program did not answer");
    else
        revealPage();
}

void WebBrowserComponent::paint(juce::Graphics& g)
{
    g.fillAll(options.background);
    const auto text = state == State::failed ? failureMessage : revealed ? juce::String() : options.placeholderText;
    if (text.isEmpty())
        return;
    g.setColour(juce::Colours::white.withAlpha(state == State::failed ? 0.85f : 0.6f));
    g.setFont(state == State::failed ? 15.0f : 26.0f);
    g.drawFittedText(text, getLocalBounds().reduced(24), juce::Justification::centred, 4);
}

void WebBrowserComponent::resized()
{
    if (embed != nullptr)
        embed->setBounds(pageBounds());
}

void WebBrowserComponent::visibilityChanged()
{
    updateEmbedding();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    updateEmbedding();
}

} // namespace tarvex::webview

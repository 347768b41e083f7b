// The web view layer end to end: the real helper program, WebKit and a real X window (run
// under Xvfb). The tests run on their own thread while the main thread runs JUCE's message
// loop, as a host would; everything that touches a component goes through onUi.

#include "MessageLoopMain.h"
#include "OnMessageThread.h"
#include "ProcessTree.h"
#include "TestDisplay.h"
#include "webview/WebBrowserComponent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <malloc.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
using tarvex::test::descendantsOf;
using tarvex::test::onUi;
using tarvex::test::processGone;
using tarvex::webview::WebBrowserComponent;
using ScriptResult = WebBrowserComponent::ScriptResult;

// The upper bound of a single wait. The waits poll and end as soon as their condition holds, so a
// passing run seldom comes near it.
constexpr int kWaitMs = 20000;
// The page's CSS background, #1e6fd9, as opaque ARGB. The two must be changed together, because
// the screenshot test looks for this colour in the window.
constexpr juce::uint32 kPageColour = 0xff1e6fd9;

// The page records what the native side sends and announces itself. The comment pads it
// to about the size of the real front panel, so that a page that size is what travels.
const std::string& testPage()
{
    // Built on the first call and kept, so that each request copies the same text instead of
    // composing it again. C++ runs this initialiser once even if two threads arrive together.
    static const std::string page = []
    {
        // The script uses the backend straight away, without waiting for it, so the page works
        // only if the backend was put in place before the page's own scripts run. Its ready event
        // goes out once per load, which is what readyCount relies on.
        std::string html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>web view test</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#1e6fd9;color:#fff;font:28px sans-serif}</style></head>
<body><p>ALVERIQ web view test</p>
<script>
window.received = [];
window.keys = [];
addEventListener('keydown', (e) => window.keys.push(e.key));
addEventListener('blur', () => window.keys.push('(blur)'));
const backend = window.__JUCE__.backend;
backend.addEventListener('fromNative', (payload) => window.received.push(payload));
backend.emitEvent('cmd', { t: 'ready', emitEvent: typeof backend.emitEvent });
</script>
<!--)";
        // 20,000 times 16 characters make 320,000 bytes of padding. The padding holds no hyphens,
        // so it cannot close the HTML comment early.
        for (int i = 0; i < 20000; ++i)
            html += "0123456789abcdef";
        return html + "--></body></html>\n";
    }();
    return page;
}

// Serves the page as the editor does: at the root and at /index.html, nothing else.
std::optional<WebBrowserComponent::Resource> servePage(const juce::String& path)
{
    if (path != "/" && path.isNotEmpty() && ! path.startsWith("/index.html"))
        return std::nullopt;
    WebBrowserComponent::Resource resource;
    const auto& page = testPage();
    resource.data.resize(page.size());
    std::memcpy(resource.data.data(), page.data(), page.size());
    resource.mimeType = "text/html";
    return resource;
}

/** A borderless top-level window filled by the browser, which shows the test page. */
struct BrowserWindow
{
    // Has to run on the message thread. The callbacks below hold this object's address, so it must
    // stay where it was built for as long as the browser lives.
    explicit BrowserWindow(bool keepPageLoaded, bool keepHelper = false)
    {
        auto options = WebBrowserComponent::Options{}
                           .withNativeIntegrationEnabled()
                           .withResourceProvider(
                               [this](const juce::String& path)
                               {
                                   // Paths are noted before the decision to serve them, so that
                                   // refused requests show up in the list too.
                                   requestedPaths.add(path);
                                   return servePage(path);
                               })
                           .withEventListener("cmd", [this](const juce::var& payload) { events.push_back(payload); });
        // Each with... call hands back the changed options, so the result has to be assigned or
        // the setting is lost.
        if (keepPageLoaded)
            options = options.withKeepPageLoadedWhenBrowserIsHidden();
        if (keepHelper)
            options = options.withHelperKeptForReuse();

        // The page is asked for last, once the browser has its size and sits in a window that is
        // on the desktop and visible. Style flags of 0 give that window no title bar or border.
        browser = std::make_unique<WebBrowserComponent>(options);
        window.setBounds(40, 40, 640, 400);
        window.addAndMakeVisible(*browser);
        browser->setBounds(window.getLocalBounds());
        window.addToDesktop(0);
        window.setVisible(true);
        browser->goToURL(WebBrowserComponent::getResourceProviderRoot());
    }

    // The number of times the page has loaded, as each load announces itself once. It reads the
    // events without a lock, so from the test's thread it must be called through onUi.
    int readyCount() const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [](const juce::var& e) { return e["t"].toString() == "ready"; }));
    }

    // Declared before the browser and therefore destroyed after it, so the browser leaves a parent
    // that still exists.
    juce::Component window;
    std::unique_ptr<WebBrowserComponent> browser;
    std::vector<juce::var> events;
    juce::StringArray requestedPaths;
};

// Polls from the test's thread, with the condition itself run on the message thread, where it may
// touch components. Call it from the test's thread only: the sleep would otherwise hold up the
// message loop that brings about what is waited for.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (onUi(condition))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the deadline, for a condition that came true during the last sleep. It
    // also means that a timeout of 0 still checks once.
    return onUi(condition);
}

// Runs the text as the body of a function in the page, so it needs a return to give a value and
// may use await. It blocks until the answer comes, so it belongs on the test's thread; onUi is
// used only to hand the script over.
ScriptResult evaluate(WebBrowserComponent& browser, const juce::String& body)
{
    // Shared with the callback, because an answer may come after this function has given up. The
    // promise is then still there to take it.
    auto done = std::make_shared<std::promise<ScriptResult>>();
    auto result = done->get_future();
    onUi([&] { browser.evaluateScript(body, [done](const ScriptResult& r) { done->set_value(r); }); });
    if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
        return {false, {}, "no answer"};
    return result.get();
}

// True once none of the processes is left; an empty list counts as gone at once. One timeout
// covers the whole list, not each process in turn.
bool allGoneWithin(const std::vector<int>& pids, int timeoutMs)
{
    return waitUntil([&] { return std::all_of(pids.begin(), pids.end(), processGone); }, timeoutMs);
}

// Compares red, green and blue one by one and ignores alpha. With 0xff1e6fd9, whose red is 30, and
// a tolerance of 6, a red from 24 to 36 passes.
bool closeTo(juce::Colour c, juce::uint32 argb, int tolerance)
{
    const juce::Colour expected(argb);
    return std::abs(c.getRed() - expected.getRed()) <= tolerance &&
           std::abs(c.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs(c.getBlue() - expected.getBlue()) <= tolerance;
}

// ---------------------------------------------------------------------------------------

class WebViewPage : public testing::Test
{
protected:
    // One window serves the whole suite, so the tests share its page and its events. Each test
    // therefore clears the page's lists or takes a mark before it acts, and puts back what it
    // changes, such as the size.
    static void SetUpTestSuite()
    {
        host = onUi([] { return new BrowserWindow(true); });
    }

    static void TearDownTestSuite()
    {
        // The window is a component, so it is deleted on the message thread like any other use of
        // it.
        onUi([] { delete host; });
        host = nullptr;
    }

    void SetUp() override
    {
        // Runs before each test but waits only until the page has first announced itself. A
        // failure also ends the wait, so that it is reported with its message at once and not as a
        // timeout.
        ASSERT_TRUE(waitUntil([] { return host->readyCount() > 0 || host->browser->hasFailed(); }));
        ASSERT_FALSE(onUi([] { return host->browser->hasFailed(); }))
            << onUi([] { return host->browser->getFailureMessage(); });
    }

    // Taken as a mark before a test acts; eventsSince then gives what arrived after it.
    static std::size_t eventCount()
    {
        return onUi([] { return host->events.size(); });
    }

    // Copies the events out on the message thread, as the list may grow while the test looks at
    // them. The mark stays valid because events are only ever appended.
    static std::vector<juce::var> eventsSince(std::size_t mark)
    {
        return onUi(
            [mark]
            { return std::vector<juce::var>(host->events.begin() + static_cast<long>(mark), host->events.end()); });
    }

    static ScriptResult run(const juce::String& body) { return evaluate(*host->browser, body); }

    // Static because the suite's setup is; it also lets the small lambdas in the tests use it
    // without a capture.
    static inline BrowserWindow* host = nullptr;
};

TEST_F(WebViewPage, PageEventReachesItsListenerAsAnObject)
{
    // The first event is the announcement of the first load whichever test runs first, since the
    // list is not cleared.
    const auto ready = onUi([] { return host->events.front(); });
    ASSERT_NE(ready.getDynamicObject(), nullptr);
    EXPECT_EQ(ready["t"].toString(), "ready");
    // The page's own script found the backend: the user script ran before it.
    EXPECT_EQ(ready["emitEvent"].toString(), "function");
}

TEST_F(WebViewPage, NativeEventsReachThePageInOrderWithoutLoss)
{
    // Empties the array in place and waits for the answer, so that nothing from an earlier test is
    // counted below.
    ASSERT_TRUE(run("window.received.length = 0; return true;").ok);
    // Characters that could break a text on its way into a script: quotes, a backslash, line
    // breaks, a closing script tag, the line separator U+2028, UTF-8 of two and four bytes, and a
    // control character.
    const juce::String tricky(juce::CharPointer_UTF8(
        "quote \" backslash \\ newline \n tab \t </script> \xe2\x80\xa8 \xc3\xbc \xf0\x9f\x8e\xb9 \x07"));
    constexpr int kEvents = 500;

    // All 500 events are sent in a single turn of the message thread, so they pile up with no
    // chance for the loop to run between them.
    onUi(
        [&]
        {
            for (int i = 0; i < kEvents; ++i)
            {
                // The var takes a counted reference to the object, which frees it; there is no
                // delete to write.
                auto* payload = new juce::DynamicObject();
                payload->setProperty("seq", i);
                // Holds for 0, 100, 200, 300 and 400, so five events carry the text, which is the
                // kEvents / 100 expected below.
                if (i % 100 == 0)
                    payload->setProperty("text", tricky);
                host->browser->emitEventIfBrowserIsVisible("fromNative", juce::var(payload));
            }
        });

    // Read once, without polling: the script is sent after the events, so this also requires that
    // scripts and events keep their order.
    const auto result = run("return { seqs: window.received.map(p => p.seq), "
                            "texts: window.received.filter(p => 'text' in p).map(p => p.text) };");
    ASSERT_TRUE(result.ok) << result.error;
    const auto* seqs = result.value["seqs"].getArray();
    ASSERT_NE(seqs, nullptr);
    ASSERT_EQ(seqs->size(), kEvents);
    // ASSERT stops at the first number out of place, where one lost event would otherwise report
    // each event after it.
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(static_cast<int>((*seqs)[i]), i) << "at " << i;

    const auto* texts = result.value["texts"].getArray();
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(texts->size(), kEvents / 100);
    // JUCE's JSON writer spells BEL as \a, which a script reads as a plain "a".
    const auto expected = tricky.replace("\x07", "a");
    for (const auto& text : *texts)
        EXPECT_EQ(text.toString(), expected);
}

TEST_F(WebViewPage, PageEventsReachTheListenerInOrderWithoutLoss)
{
    const auto mark = eventCount();
    ASSERT_TRUE(run("for (let i = 0; i < 500; ++i) window.__JUCE__.backend.emitEvent('cmd', { t: 'burst', i: i });"
                    "return true;")
                    .ok);
    // The script's answer may overtake the last events or be handled before them, so their number
    // is waited for. The exact count is checked afterwards, so an extra event that has arrived by
    // then fails the test.
    ASSERT_TRUE(waitUntil([mark] { return host->events.size() >= mark + 500; }));

    const auto events = eventsSince(mark);
    ASSERT_EQ(events.size(), 500u);
    for (int i = 0; i < 500; ++i)
    {
        ASSERT_EQ(events[static_cast<std::size_t>(i)]["t"].toString(), "burst");
        ASSERT_EQ(static_cast<int>(events[static_cast<std::size_t>(i)]["i"]), i) << "at " << i;
    }
}

TEST_F(WebViewPage, EveryRequestGoesToTheResourceProviderByPath)
{
    // A URL as the page fetches it, the path the provider should be asked for, and the HTTP status
    // the page should see. The query is cut off, so /index.html?v=2 asks for /index.html.
    struct Case
    {
        const char* url;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"alveriq://app/", "/", 200},
        {"alveriq://app", "", 200},
        {"alveriq://app/index.html", "/index.html", 200},
        {"alveriq://app/index.html?v=2", "/index.html", 200},
        {"alveriq://app/ui.css", "/ui.css", 404},
        {"alveriq://app/presets.json", "/presets.json", 404},
        {"alveriq://app/fonts/index.html", "/fonts/index.html", 404},
    };
    const auto pageLength = static_cast<int>(testPage().size());

    for (const auto& c : cases)
    {
        // Emptied before each fetch, so that the list afterwards holds the requests of this one
        // URL.
        onUi([] { host->requestedPaths.clear(); });
        // The no-store option keeps a cached copy from answering, which would leave the provider
        // unasked.
        const auto result =
            run(juce::String("const r = await fetch('") + c.url + "', { cache: 'no-store' });" +
                "const body = await r.text();" + "return [r.status, body.length, r.headers.get('content-type')];");
        ASSERT_TRUE(result.ok) << c.url << ": " << result.error;
        EXPECT_EQ(static_cast<int>(result.value[0]), c.status) << c.url;
        if (c.status == 200)
        {
            // The page counts UTF-16 units and testPage counts bytes; the two agree because the
            // page is plain ASCII.
            EXPECT_EQ(static_cast<int>(result.value[1]), pageLength) << c.url;
            EXPECT_TRUE(result.value[2].toString().startsWith("text/html")) << c.url;
        }
        EXPECT_EQ(onUi([] { return host->requestedPaths; }), juce::StringArray(c.path)) << c.url;
    }
}

TEST_F(WebViewPage, MalformedMessagesFromThePageAreDropped)
{
    // The attempts go from values that are not text, through text that is not JSON or has the
    // wrong shape, to an id without a listener, deep nesting and 2 MiB of text. In the nested
    // payload 100 braces open and 101 close, the last one closing the message itself, so it is
    // well formed and only its depth stands out.
    const char* attempts[] = {
        "post(42)",
        "post({ id: 'cmd', payload: { t: 'an object, not text' } })",
        "post('not json')",
        "post('[1,2]')",
        R"(post('{"id":5,"payload":{"t":"numeric id"}}'))",
        R"(post('{"id":"cmd"}'))",
        R"(post('{"id":"cmd","payload":"text"}'))",
        R"(post('{"id":"cmd","payload":[{"t":"array"}]}'))",
        R"(post('{"id":"","payload":{"t":"empty id"}}'))",
        R"(post('{"id":"other","payload":{"t":"no listener"}}'))",
        "post('['.repeat(300000))",
        R"(post('{"id":"cmd","payload":' + '{"a":'.repeat(100) + '1' + '}'.repeat(101)))",
        "post('x'.repeat(2 * 1024 * 1024))",
        "backend.emitEvent('cmd', 5)",
        "backend.emitEvent('cmd', 'text')",
        "backend.emitEvent('cmd', null)",
        "backend.emitEvent('cmd')",
        "backend.emitEvent('cmd', [{ t: 'array' }])",
    };
    // Posts straight to WebKit's message handler, past the backend, so that shapes the backend's
    // own emitEvent would not produce can be sent as well.
    juce::String script = "const backend = window.__JUCE__.backend;"
                          "const post = (m) => window.webkit.messageHandlers.alveriq.postMessage(m);";
    // Each attempt has its own try, so one that throws in the page does not keep the later ones or
    // the sentinel from being sent.
    for (const auto* attempt : attempts)
        script << "try { " << attempt << "; } catch (e) {}\n";
    script << "backend.emitEvent('cmd', { t: 'sentinel' }); return true;";

    const auto mark = eventCount();
    ASSERT_TRUE(run(script).ok);
    ASSERT_TRUE(waitUntil([mark] { return host->events.size() > mark; }));
    // Messages arrive in order, so everything before the sentinel has been dealt with.
    const auto events = eventsSince(mark);
    // The sentinel alone: a malformed message that got through would have come before it and made
    // the count larger.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["t"].toString(), "sentinel");
    EXPECT_TRUE(onUi([] { return host->browser->isPageShown(); }));
}

TEST_F(WebViewPage, PageStaysOnItsOwnScheme)
{
    const auto readies = onUi([] { return host->readyCount(); });
    // Tries a new window and then a file URL. The 300 ms give a navigation time to happen before
    // the address is read.
    const auto result = run("window.open('alveriq://app/index.html');"
                            "location.href = 'file:///etc/hostname';"
                            "await new Promise(done => setTimeout(done, 300));"
                            "return location.href;");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.toString(), "alveriq://app/");
    // A reload, or a move to another copy of the page, would have announced itself once more.
    EXPECT_EQ(onUi([] { return host->readyCount(); }), readies);

    // Nor does it reach the network (a closed port on this machine, were the policy missing).
    const auto network = run("const blocked = [];"
                             "document.addEventListener('securitypolicyviolation', e => blocked.push(e.blockedURI));"
                             "try { await fetch('http://127.0.0.1:9/x'); } catch (e) {}"
                             "await new Promise(done => setTimeout(done, 50));"
                             "return blocked;");
    ASSERT_TRUE(network.ok) << network.error;
    ASSERT_NE(network.value.getArray(), nullptr);
    // The fetch throws whether the policy stops it or the port is closed, so the exception proves
    // nothing. The recorded violation shows that the policy stopped it.
    EXPECT_EQ(network.value.getArray()->size(), 1);
}

TEST_F(WebViewPage, EventsAreSkippedWhileHiddenAndThePageStaysLoaded)
{
    ASSERT_TRUE(run("window.received.length = 0; return true;").ok);
    const auto readies = onUi([] { return host->readyCount(); });
    // Hiding, showing and both events happen in one turn of the message thread, so only the
    // visibility at the moment of each call can decide which event is sent.
    onUi(
        []
        {
            auto seq = [](int n)
            {
                auto* payload = new juce::DynamicObject();
                payload->setProperty("seq", n);
                return juce::var(payload);
            };
            host->browser->setVisible(false);
            host->browser->emitEventIfBrowserIsVisible("fromNative", seq(1));
            host->browser->setVisible(true);
            host->browser->emitEventIfBrowserIsVisible("fromNative", seq(2));
        });

    const auto result = run("return window.received.map(p => p.seq);");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_NE(result.value.getArray(), nullptr);
    // The event sent while hidden is dropped and not kept for later, so 2 is the only number the
    // page has seen.
    ASSERT_EQ(result.value.getArray()->size(), 1);
    EXPECT_EQ(static_cast<int>(result.value[0]), 2);
    // No new announcement: hiding did not unload the page of a browser set to keep it.
    EXPECT_EQ(onUi([] { return host->readyCount(); }), readies);
}

TEST_F(WebViewPage, PageFollowsTheComponentsSize)
{
    // A script that fails gives (-1, -1), which matches no real size, so the loop below simply
    // asks again.
    const auto viewport = []
    {
        const auto result = run("return [innerWidth, innerHeight];");
        return result.ok ? std::make_pair(static_cast<int>(result.value[0]), static_cast<int>(result.value[1]))
                         : std::make_pair(-1, -1);
    };
    EXPECT_EQ(viewport(), std::make_pair(640, 400));

    onUi(
        []
        {
            host->window.setSize(720, 460);
            // The window is a plain component that lays out nothing itself, so the browser has to
            // be given the new size explicitly.
            host->browser->setBounds(host->window.getLocalBounds());
        });
    // A loop of its own instead of waitUntil, whose condition runs on the message thread: the
    // viewport is read by a script whose answer is waited for, and that wait must not block the
    // message thread.
    const auto end = juce::Time::getMillisecondCounter() + kWaitMs;
    while (viewport() != std::make_pair(720, 460) && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(viewport(), std::make_pair(720, 460));

    onUi(
        []
        {
            // The window is shared, and this test itself starts out expecting 640 by 400, so the
            // size is put back.
            host->window.setSize(640, 400);
            host->browser->setBounds(host->window.getLocalBounds());
        });
}

TEST_F(WebViewPage, ClickedPageTakesTheKeyboardAndLosesItWithTheEditor)
{
    // The front panel plays notes from the computer keyboard, and lifts held keys when it
    // loses the focus: once clicked, the page has the focus and every key, in order; when
    // the focus moves elsewhere in the editor's window, the page hears of it.
    const auto area = onUi([] { return host->browser->getScreenBounds(); });
    // Cleared before the click, so that the list ends up holding just the keys and the blur of
    // this test.
    ASSERT_TRUE(run("window.keys.length = 0; return true;").ok);
    clickAt(area.getCentreX(), area.getCentreY());
    // A script without an answer counts as not focused, so the first wait goes on while the last
    // check needs a look at the error only if it hangs.
    const auto focused = []
    {
        const auto result = run("return document.hasFocus();");
        return result.ok && static_cast<bool>(result.value);
    };
    const auto keys = []
    {
        const auto result = run("return window.keys.join(' ');");
        return result.ok ? result.value.toString() : juce::String("?");
    };
    // One deadline is shared by the three waits of this test; they do not get 20 s each.
    const auto end = juce::Time::getMillisecondCounter() + kWaitMs;
    while (! focused() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(focused());

    for (const char* key : {"a", "w", "s", "e", "d"})
        typeKey(key);
    while (keys() != "a w s e d" && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(keys(), "a w s e d");

    // Takes the focus from JUCE's side, with no click or key that the page could notice by itself.
    onUi([] { host->window.unfocusAllComponents(); });
    while (focused() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(focused());
    // The blur comes once and after the last key, which is the order the page needs to lift held
    // keys.
    EXPECT_EQ(keys(), "a w s e d (blur)");
}

TEST_F(WebViewPage, ScreenshotShowsThePageInTheWindow)
{
    // The picture is left in the build folder after the test, where it can be looked at.
    const auto folder = juce::File(ALVERIQ_BINARY_DIR).getChildFile("artifacts");
    folder.createDirectory();
    const auto file = folder.getChildFile("webview-screenshot.png");
    const auto area = onUi([] { return host->browser->getScreenBounds(); });

    // The picture is of the whole screen, so the browser's position on it is added to points given
    // within the page.
    const auto pageColourAt = [&area](const juce::Image& shot, int x, int y)
    { return closeTo(shot.getPixelAt(area.getX() + x, area.getY() + y), kPageColour, 6); };
    // The heading's text is there too, not only the background.
    const auto headingColours = [&area](const juce::Image& shot)
    {
        // Counts the distinct colours in the top left 320 by 60 pixels. Plain background gives
        // one; the smoothed edges of the text add more, so more than two means that text is there.
        std::set<juce::uint32> colours;
        for (int y = area.getY(); y < area.getY() + 60; ++y)
            for (int x = area.getX(); x < area.getX() + 320; ++x)
                colours.insert(shot.getPixelAt(x, y).getARGB());
        return colours.size();
    };
    // The middle shows that the page is painted at all, the point 5 pixels in from the bottom
    // right corner that it fills the browser.
    const auto looksRight = [&](const juce::Image& shot)
    {
        return pageColourAt(shot, area.getWidth() / 2, area.getHeight() / 2) &&
               pageColourAt(shot, area.getWidth() - 5, area.getHeight() - 5) && headingColours(shot) > 2;
    };

    // The page paints a moment after it has loaded or moved; wait for it, within bounds.
    juce::Image shot;
    const auto end = juce::Time::getMillisecondCounter() + kWaitMs;
    do
    {
        juce::ChildProcess import;
        // ImageMagick's import grabs the root window, so the test sees what the X server shows and
        // not what the component believes it has painted.
        ASSERT_TRUE(import.start(juce::StringArray{"import", "-window", "root", file.getFullPathName()}));
        import.waitForProcessToFinish(10000);
        shot = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(shot.isValid());
        if (looksRight(shot))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (juce::Time::getMillisecondCounter() < end);

    // Repeated on the last picture one by one, so that a failure tells which part was wrong.
    EXPECT_TRUE(pageColourAt(shot, area.getWidth() / 2, area.getHeight() / 2));
    EXPECT_TRUE(pageColourAt(shot, area.getWidth() - 5, area.getHeight() - 5));
    EXPECT_GT(headingColours(shot), 2u);
}

// ---------------------------------------------------------------------------------------

TEST(WebViewLifetime, UnloadsWhileHiddenReloadsWhenShownAndLeavesNoProcessBehind)
{
    // This window does not keep its page while hidden, unlike the one the suite above shares.
    auto* host = onUi([] { return new BrowserWindow(false); });
    ASSERT_TRUE(waitUntil([host] { return host->readyCount() == 1 || host->browser->hasFailed(); }));
    ASSERT_EQ(onUi([host] { return host->readyCount(); }), 1);

    onUi([host] { host->browser->setVisible(false); });
    // The helper still answers while the browser is hidden; only the page has been replaced by a
    // blank one.
    const auto hidden = evaluate(*host->browser, "return location.href;");
    ASSERT_TRUE(hidden.ok) << hidden.error;
    EXPECT_EQ(hidden.value.toString(), "about:blank");

    onUi([host] { host->browser->setVisible(true); });
    // The second announcement shows that the page was loaded afresh rather than uncovered.
    EXPECT_TRUE(waitUntil([host] { return host->readyCount() == 2; }));

    const int helper = onUi([host] { return host->browser->getHelperProcessId(); });
    ASSERT_GT(helper, 0);
    // Listed while the helper still runs: once it has ended, its children get another parent and
    // can no longer be found through it.
    const auto webkit = descendantsOf(helper);
    EXPECT_FALSE(webkit.empty()) << "WebKit runs in processes of the helper's";

    onUi([host] { delete host; });
    // Closing does not wait for the helper; it exits as soon as it sees its pipe closed.
    EXPECT_TRUE(allGoneWithin({helper}, 10000)) << "the helper ends with its component";
    EXPECT_TRUE(allGoneWithin(webkit, 10000)) << "and WebKit's processes follow it";
}

// One way for a page to be still talking when its component closes and another takes over the
// helper.
struct KeptHelperCase
{
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* script;      // run in the page before as its component closes
    bool closesWhileTalking; // closes once the page's events arrive, else at once
};

// GoogleTest finds this function by the type of its argument and prints the name with a failure,
// instead of the bytes of the struct.
void PrintTo(const KeptHelperCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds no window: each case opens and closes its own two.
class KeptHelper : public testing::TestWithParam<KeptHelperCase>
{
};

TEST_P(KeptHelper, TheNextComponentHearsNothingOfThePageBefore)
{
    const auto& c = GetParam();
    auto* first = onUi([] { return new BrowserWindow(true, true); });
    ASSERT_TRUE(waitUntil([first] { return first->readyCount() == 1 || first->browser->hasFailed(); }));
    ASSERT_EQ(onUi([first] { return first->readyCount(); }), 1);
    const int helper = onUi([first] { return first->browser->getHelperProcessId(); });

    // The next component takes the helper over at once.
    const auto closeAndOpen = [first]
    {
        // Both steps share one turn of the message thread, so nothing the first page sent can be
        // delivered between them and must be dealt with after the second component exists.
        delete first;
        return new BrowserWindow(true, true);
    };
    // Null means that the first window is still open and is closed further down, once its events
    // have begun to arrive.
    auto* second = onUi(
        [&]
        {
            // The script is sent without a callback, as its answer is of no interest to the
            // component that is about to close.
            first->browser->evaluateScript(c.script, nullptr);
            return c.closesWhileTalking ? nullptr : closeAndOpen();
        });
    if (second == nullptr)
    {
        // The page's announcement is the first event, so a second one means that the burst is
        // under way.
        ASSERT_TRUE(waitUntil([first] { return first->events.size() > 1; }));
        second = onUi(closeAndOpen);
    }
    // The same process id shows that the helper was handed over; with a new helper the checks
    // below would prove nothing.
    EXPECT_EQ(onUi([second] { return second->browser->getHelperProcessId(); }), helper);
    ASSERT_TRUE(waitUntil([second] { return second->readyCount() == 1 || second->browser->hasFailed(); }));

    const auto answer = evaluate(*second->browser, "return 'second';");
    ASSERT_TRUE(answer.ok) << answer.error;
    // The page before answers its script with "first", so this also catches an old answer taken
    // for the new one.
    EXPECT_EQ(answer.value.toString(), "second");
    const auto events = onUi([second] { return second->events; });
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const juce::var& e) { return e["t"] != "ready"; }), 0)
        << "events of the page before reached the next component";
    EXPECT_EQ(onUi([second] { return second->readyCount(); }), 1);

    onUi(
        [second]
        {
            delete second;
            // A kept helper outlives its component, so it has to be ended explicitly before the
            // test can expect its process to go.
            WebBrowserComponent::endKeptHelper();
        });
    EXPECT_TRUE(allGoneWithin({helper}, 10000));
}

// Both scripts send 3,000 events, enough for some to be on their way at the close. The first sends
// them before it answers; the second puts them off with setTimeout until after its answer.
const KeptHelperCase keptHelperCases[] = {
    {"ThePageTalksAsItsComponentCloses",
     "for (let i = 0; i < 3000; ++i) window.__JUCE__.backend.emitEvent('cmd', { t: 'burst' }); return 'first';", true},
    // The script's answer and the page's events are still on their way when its component goes.
    {"AScriptOfThePageBeforeAnswersLate",
     "setTimeout(() => { for (let i = 0; i < 3000; ++i) window.__JUCE__.backend.emitEvent('cmd', { t: 'burst' }); });"
     "return 'first';",
     false},
};

// Names the cases after their rows, where GoogleTest would otherwise just number them.
INSTANTIATE_TEST_SUITE_P(WebViewLifetime, KeptHelper, testing::ValuesIn(keptHelperCases),
                         [](const auto& param) { return std::string(param.param.name); });

/** While it lives, memory that is freed is overwritten, so that code running on it fails at once. */
struct FreedMemoryOverwritten
{
    // A glibc setting: each freed block is filled with this byte, so a stale pointer read from it
    // leads nowhere useful. A value of 0 turns the filling off again.
    FreedMemoryOverwritten() { ::mallopt(M_PERTURB, 0xa5); }
    ~FreedMemoryOverwritten() { ::mallopt(M_PERTURB, 0); }
};

TEST(WebViewLifetime, ClosedWhileACallForItsPageWindowWaitsNothingRunsOnWhatIsGone)
{
    // JUCE answers each move of the helper's window with a call for later that holds the window's
    // embedding; something else the message thread does first may close the component (here a
    // file of this test's, seen ready in the same turn as the X server's answer, as a host's own
    // work would).
    auto* host = onUi([] { return new BrowserWindow(true); });
    ASSERT_TRUE(waitUntil([host] { return host->readyCount() == 1 || host->browser->hasFailed(); }));
    ASSERT_FALSE(onUi([host] { return host->browser->hasFailed(); }));

    // The message loop watches the read end, so a byte written to the other end makes it run the
    // callback that closes the component.
    int closer[2];
    ASSERT_EQ(::pipe(closer), 0);
    const FreedMemoryOverwritten overwritten;
    onUi(
        [&]
        {
            // Captures the pointer by reference, so that the null set after the delete is what the
            // wait below sees.
            juce::LinuxEventLoop::registerFdCallback(closer[0],
                                                     [&host](int fd)
                                                     {
                                                         char byte = 0;
                                                         // Takes the byte out of the pipe, as the descriptor
                                                         // would otherwise stay ready and the callback would
                                                         // be called again.
                                                         [[maybe_unused]] const auto n = ::read(fd, &byte, 1);
                                                         delete host;
                                                         host = nullptr;
                                                     });
            // Seven pixels narrower than before, so that the bounds really change and the helper's
            // window has to be moved.
            host->browser->setBounds(host->window.getLocalBounds().withTrimmedRight(7));
            // A question to the X server sends it the move on the way.
            juce::Desktop::getMousePosition();
            // Written within the same turn, so that the close and the answer to the move are both
            // waiting when the loop next looks.
            [[maybe_unused]] const auto n = ::write(closer[1], "x", 1);
            // The X server's answer to the move arrives meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    EXPECT_TRUE(waitUntil([&host] { return host == nullptr; }));
    onUi([] {}); // whatever JUCE had left waiting has run by now
    // The loop stops watching the descriptor before it is closed, since the system may give its
    // number to another file.
    onUi([&] { juce::LinuxEventLoop::unregisterFdCallback(closer[0]); });
    ::close(closer[0]);
    ::close(closer[1]);
}

TEST(WebViewLifetime, ShowsAMessageWhenTheHelperCannotStart)
{
    // A display the helper cannot open; this process keeps the one it has.
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":4093", 1);
    // The unusable display is set only while the window is built, so the helper has to be started
    // in that time to inherit it.
    auto* host = onUi([] { return new BrowserWindow(true); });
    ::setenv("DISPLAY", display.c_str(), 1);
    // May not be a valid id if no helper is running by now, which is why the check for its end
    // below is conditional.
    const int helper = onUi([host] { return host->browser->getHelperProcessId(); });

    ASSERT_TRUE(waitUntil([host] { return host->browser->hasFailed(); }));
    EXPECT_TRUE(
        onUi([host] { return host->browser->getFailureMessage(); }).startsWith("The front panel cannot be shown"));
    EXPECT_FALSE(evaluate(*host->browser, "return 1;").ok);
    if (helper > 0)
    {
        EXPECT_TRUE(allGoneWithin({helper}, 10000));
    }

    // The message is painted where the page would be.
    const auto snapshot =
        onUi([host] { return host->browser->createComponentSnapshot(host->browser->getLocalBounds()); });
    // Counts the pixels brighter than half. More than 50 of them stand for text, which a few stray
    // pixels would not reach.
    int bright = 0;
    for (int y = 0; y < snapshot.getHeight(); ++y)
        for (int x = 0; x < snapshot.getWidth(); ++x)
            bright += snapshot.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(bright, 50);

    onUi([host] { delete host; });
}

TEST(WebViewLifetime, HelperDiesWithACrashedHost)
{
    juce::ChildProcess crashing;
    // The host that crashes is this same program, started with a flag that main looks for, so that
    // the crash does not take the tests with it.
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE(crashing.start(juce::StringArray{self, "--crashing-host"}, juce::ChildProcess::wantStdOut));
    const auto output = crashing.readAllProcessOutput();

    std::vector<int> pids;
    const auto line = juce::StringArray::fromLines(output).joinIntoString(" ");
    ASSERT_TRUE(line.startsWith("pids ")) << line;
    // Picks the numbers out of the line: "pids 812 815" gives 812 and 815, and an empty token
    // reads as 0 and is left out.
    for (const auto& token : juce::StringArray::fromTokens(line.fromFirstOccurrenceOf("pids ", false, false), " ", ""))
        if (token.getIntValue() > 0)
            pids.push_back(token.getIntValue());
    ASSERT_GE(pids.size(), 2u) << "the helper and WebKit's processes";
    // The host was killed and ran no destructor, so these processes had to end without being told
    // to.
    EXPECT_TRUE(allGoneWithin(pids, 10000));
}

// The host that crashes: it shows the page, tells which processes serve it, and dies at
// once without cleaning anything up.
int runCrashingHost()
{
    // Declared before the window, so JUCE is set up before the first component and shut down after
    // the last. Here the main thread is the message thread, so the window is used directly,
    // without onUi.
    juce::ScopedJuceInitialiser_GUI juce;
    BrowserWindow host(true);

    // Looks for the page from within the message loop, as there is no second thread here to wait
    // on.
    struct Watch : juce::Timer
    {
        explicit Watch(BrowserWindow& h) : host(h) {}
        void timerCallback() override
        {
            if (host.readyCount() > 0)
            {
                const int helper = host.browser->getHelperProcessId();
                std::string line = "pids " + std::to_string(helper);
                for (int pid : descendantsOf(helper))
                    line += " " + std::to_string(pid);
                std::printf("%s\n", line.c_str());
                // SIGKILL leaves no chance to write out buffered text, so without this the parent
                // would not get the line.
                std::fflush(stdout);
                ::raise(SIGKILL);
            }
            // Without a page the host still ends, and its output does not begin with "pids ", so
            // the parent's test fails with that text.
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                std::printf("no page\n");
                std::fflush(stdout);
                std::_Exit(1);
            }
        }
        BrowserWindow& host;
        juce::uint32 deadline = juce::Time::getMillisecondCounter() + kWaitMs;
    } watch(host);

    watch.startTimer(10);
    // Left only if something else ends the loop, which counts as a failure; the two expected ends
    // are in the timer.
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Looked at before GoogleTest gets the arguments, since this run shows a window and runs no
    // tests.
    if (argc > 1 && std::strcmp(argv[1], "--crashing-host") == 0)
    {
        // Comes before JUCE opens its first window in this process, which looks the atoms up for
        // itself.
        nameWindowManagerAtoms();
        return runCrashingHost();
    }
    return tarvex::test::runTestsBesideTheMessageLoop(argc, argv, "webview_e2e", true);
}

// The editor end to end: the real processor with a stand-in audio device, the real editor in a
// real window (run under Xvfb), the web view helper and the real front panel. The tests run on
// their own thread while the main thread runs JUCE's message loop, as a host would; everything
// that touches the processor's message-thread side or a component goes through onUi.

#include "MessageLoopMain.h"
#include "OnMessageThread.h"
#include "ProcessTree.h"
#include "TestDisplay.h"
#include "page/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using tarvex::test::descendantsOf;
using tarvex::test::onUi;
using tarvex::test::processGone;
constexpr int kWaitMs = 30000;
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

/** Plays the host's part on an audio thread: a block of 512 stereo samples every 10 ms, with no
    MIDI of its own, remembering the loudest sample since the last reset. */
class AudioThread
{
public:
    explicit AudioThread(TarvexProcessor& p) : processor(p)
    {
        thread = std::thread(
            [this]
            {
                juce::AudioBuffer<float> buffer(2, kBlock);
                juce::MidiBuffer midi;
                while (running.load())
                {
                    midi.clear();
                    processor.processBlock(buffer, midi);
                    const float level = buffer.getMagnitude(0, kBlock);
                    if (level > peak.load())
                        peak.store(level);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }

    ~AudioThread()
    {
        running.store(false);
        thread.join();
    }

    std::atomic<float> peak{0.0f};

private:
    TarvexProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

struct SentEvent
{
    juce::String id;
    juce::var payload;
};

/** Runs a script in the editor's page: the body of an async function; its result as JSON. */
juce::var runInPage(TarvexEditor*& editor, const juce::String& body)
{
    auto done = std::make_shared<std::promise<juce::var>>();
    auto result = done->get_future();
    onUi(
        [&]
        {
            editor->getBrowser().evaluateScript(
                body,
                [done](const auto& r) { done->set_value(r.ok ? r.value : juce::var("script failed: " + r.error)); });
        });
    if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
        return "no answer";
    return result.get();
}

/** The window's pixels as they are on the screen now. */
juce::Image grabWindow(juce::Rectangle<int> area)
{
    const auto pixels = grabScreen(area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image shot(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    if (pixels.size() != (size_t) area.getWidth() * (size_t) area.getHeight())
        return {};
    juce::Image::BitmapData bits(shot, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            bits.setPixelColour(x, y,
                                juce::Colour((juce::uint32) 0xff000000u | pixels[(size_t) (y * area.getWidth() + x)]));
    return shot;
}

/** Where the page put three things worth seeing, in window pixels. */
struct PanelAreas
{
    juce::Rectangle<int> name, banks, knob;
};

constexpr const char* kAreasScript = R"(
    const at = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    };
    return { name: at('#lname'), banks: at('#bgrid'), knob: at('.knob .dial') };)";

std::optional<PanelAreas> panelAreas(const juce::var& rects)
{
    const auto rectOf = [&rects](const char* key)
    {
        const auto& r = rects[key];
        return juce::Rectangle<int>((int) r[0], (int) r[1], (int) r[2], (int) r[3]);
    };
    PanelAreas areas{rectOf("name"), rectOf("banks"), rectOf("knob")};
    if (areas.name.isEmpty() || areas.banks.isEmpty() || areas.knob.isEmpty())
        return std::nullopt;
    return areas;
}

struct Look
{
    int nameTextPixels = 0;    // display-green text in the sound's name
    double colourfulBanks = 0; // share of the bank grid in the caps' strong colours
    int knobColours = 0;       // distinct colours of the first knob: its shading and pointer
};

Look lookAt(const juce::Image& shot, const PanelAreas& areas)
{
    Look look;
    const auto inside = [&shot](juce::Rectangle<int> r) { return r.getIntersection(shot.getBounds()); };
    const juce::Colour vfd(138, 245, 210);
    const auto name = inside(areas.name), banks = inside(areas.banks), knob = inside(areas.knob);
    for (int y = name.getY(); y < name.getBottom(); ++y)
        for (int x = name.getX(); x < name.getRight(); ++x)
        {
            const auto c = shot.getPixelAt(x, y);
            if (std::abs(c.getRed() - vfd.getRed()) + std::abs(c.getGreen() - vfd.getGreen()) +
                    std::abs(c.getBlue() - vfd.getBlue()) <
                90)
                ++look.nameTextPixels;
        }
    int colourful = 0;
    for (int y = banks.getY(); y < banks.getBottom(); ++y)
        for (int x = banks.getX(); x < banks.getRight(); ++x)
        {
            const auto c = shot.getPixelAt(x, y);
            if (c.getSaturation() > 0.35f && c.getBrightness() > 0.45f)
                ++colourful;
        }
    look.colourfulBanks = (double) colourful / juce::jmax(1, banks.getWidth() * banks.getHeight());
    std::set<juce::uint32> colours;
    for (int y = knob.getY(); y < knob.getBottom(); ++y)
        for (int x = knob.getX(); x < knob.getRight(); ++x)
            colours.insert(shot.getPixelAt(x, y).getARGB());
    look.knobColours = (int) colours.size();
    return look;
}

// The sound's name in the display face (drawn only once its font is in), the coloured caps and a shaded knob.
bool complete(const Look& look)
{
    return look.nameTextPixels > 30 && look.colourfulBanks > 0.15 && look.knobColours > 40;
}

double whiteShare(const juce::Image& shot)
{
    int white = 0;
    for (int y = 0; y < shot.getHeight(); y += 2)
        for (int x = 0; x < shot.getWidth(); x += 2)
            white += shot.getPixelAt(x, y).getBrightness() > 0.9f && shot.getPixelAt(x, y).getSaturation() < 0.1f;
    return white / juce::jmax(1.0, (shot.getHeight() / 2.0) * (shot.getWidth() / 2.0));
}

/** How much slower than its own speed this machine runs a program now: the wall time of a busy
    loop over the processor time it got (1 on an idle machine, about 7 with seven busy programs per
    core). The opening test's limits are for an unloaded machine and grow with it. */
double oversubscription()
{
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = std::clock();
    volatile double sink = 0.0;
    while (std::clock() - cpuStart < CLOCKS_PER_SEC / 5)
        for (int i = 0; i < 10000; ++i)
            sink = sink + std::sqrt((double) i);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = (double) (std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return std::max(1.0, wall / std::max(cpu, 1e-6));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// First, while nothing of WebKit has run in this process: how long a player looks at the window
// before the whole panel is there. The figure is reported; only a gross regression fails.
TEST(EditorOpening, ThePanelIsCompleteSoonAfterTheEditorOpensAndNeverWhite)
{
    // Typical figures are in the closing notes; the limits catch a gross regression only.
    const double load = oversubscription();
    const double kGrossMedianMs = 6000.0 * load, kGrossAnyMs = 15000.0 * load;
    constexpr int kOpenings = 3;
    auto* processor = onUi([] { return new TarvexProcessor(); });
    std::vector<double> firstComplete, closing;
    std::string breakdown;
    for (int opening = 0; opening < kOpenings; ++opening)
    {
        SCOPED_TRACE("opening " + std::to_string(opening + 1));
        TarvexEditor* editor = nullptr;
        std::atomic<bool> ready{false};
        std::atomic<double> readyAt{-1.0};
        const double opened = juce::Time::getMillisecondCounterHiRes();
        const auto area = onUi(
            [&]
            {
                editor = dynamic_cast<TarvexEditor*>(processor->createEditorIfNeeded());
                editor->onEventSent = [&](const juce::Identifier& id, const juce::var&)
                {
                    if (! ready && id == juce::Identifier("init"))
                        readyAt = juce::Time::getMillisecondCounterHiRes();
                    ready = ready || id == juce::Identifier("init");
                };
                editor->setTopLeftPosition(20, 20);
                editor->addToDesktop(0);
                editor->setVisible(true);
                return editor->getScreenBounds();
            });
        ASSERT_NE(editor, nullptr);

        std::optional<PanelAreas> areas;
        bool placeholderSeen = false;
        double worstWhite = 0.0, completeAt = -1.0, revealedAt = -1.0;
        while (juce::Time::getMillisecondCounterHiRes() - opened < kWaitMs)
        {
            const double at = juce::Time::getMillisecondCounterHiRes();
            const auto shot = grabWindow(area);
            ASSERT_TRUE(shot.isValid());
            // From the editor's first paint on: its wall colour, then the panel; never a white window.
            const auto centre = shot.getPixelAt(shot.getWidth() / 2, shot.getHeight() / 2);
            placeholderSeen = placeholderSeen || (centre.getBrightness() < 0.12f && centre.getSaturation() < 0.3f);
            if (placeholderSeen)
                worstWhite = std::max(worstWhite, whiteShare(shot));
            if (revealedAt < 0 && onUi([&] { return editor->getBrowser().isPageRevealed(); }))
                revealedAt = juce::Time::getMillisecondCounterHiRes() - opened;
            if (! areas && ready)
                areas = panelAreas(runInPage(editor, kAreasScript));
            if (areas && complete(lookAt(shot, *areas)))
            {
                completeAt = at - opened;
                break;
            }
            ASSERT_FALSE(onUi([&] { return editor->getBrowser().hasFailed(); }))
                << onUi([&] { return editor->getBrowser().getFailureMessage(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(completeAt, 0.0) << "the panel never came up complete";
        EXPECT_LT(completeAt, kGrossAnyMs) << "the panel took " << completeAt << " ms";
        EXPECT_LT(worstWhite, 0.05) << "the window showed white before the panel";
        firstComplete.push_back(completeAt);
        breakdown += " [page ready " + std::to_string((int) (readyAt - opened)) + ", drawn and shown " +
                     std::to_string((int) revealedAt) + ", complete on screen " + std::to_string((int) completeAt) +
                     "]";

        const auto closedIn = onUi(
            [&]
            {
                const double start = juce::Time::getMillisecondCounterHiRes();
                delete editor;
                return juce::Time::getMillisecondCounterHiRes() - start;
            });
        closing.push_back(closedIn);
    }
    onUi([processor] { delete processor; });

    std::string figures = "first complete paint (ms):";
    for (double t : firstComplete)
        figures += " " + std::to_string((int) t);
    figures += "; closing (ms):";
    for (double t : closing)
        figures += " " + juce::String(t, 1).toStdString();
    figures += "; machine " + juce::String(load, 1).toStdString() + "x oversubscribed";
    std::printf("EditorOpening: %s; median of later openings %d ms;%s\n", figures.c_str(),
                (int) median(std::vector<double>(firstComplete.begin() + 1, firstComplete.end())), breakdown.c_str());
    RecordProperty("firstCompletePaintMs", (int) firstComplete.front());
    EXPECT_LT(median(firstComplete), kGrossMedianMs) << figures;
}

class EditorEndToEnd : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        onUi(
            []
            {
                processor = new TarvexProcessor();
                processor->prepareToPlay(kSampleRate, kBlock);
            });
        audio = new AudioThread(*processor);
        onUi(
            []
            {
                editor = dynamic_cast<TarvexEditor*>(processor->createEditorIfNeeded());
                if (editor == nullptr)
                    return;
                editor->onEventSent = [](const juce::Identifier& id, const juce::var& payload) {
                    sent.push_back({id.toString(), payload});
                };
                editor->setTopLeftPosition(20, 20);
                editor->addToDesktop(0);
                editor->setVisible(true);
            });
    }

    static void TearDownTestSuite()
    {
        onUi(
            []
            {
                delete editor;
                editor = nullptr;
            });
        delete audio;
        audio = nullptr;
        onUi(
            []
            {
                processor->releaseResources();
                delete processor;
                processor = nullptr;
            });
    }

    void SetUp() override
    {
        ASSERT_NE(onUi([] { return editor; }), nullptr) << "createEditor gives the front panel editor";
        ASSERT_TRUE(waitUntil(
            []
            { return onUi([] { return editor->getBrowser().isPageShown() || editor->getBrowser().hasFailed(); }); }));
        ASSERT_FALSE(onUi([] { return editor->getBrowser().hasFailed(); }))
            << onUi([] { return editor->getBrowser().getFailureMessage(); });
        ASSERT_TRUE(waitUntil([] { return onUi([] { return countSent("state") > 0; }); }))
            << "the page said ready and got the state";
    }

    static int countSent(const juce::String& id)
    {
        return (int) std::count_if(sent.begin(), sent.end(), [&id](const SentEvent& e) { return e.id == id; });
    }

    /** Runs a script in the page: the body of an async function; its result as JSON. */
    static juce::var run(const juce::String& body) { return runInPage(editor, body); }

    static bool pageAgrees(const juce::String& condition)
    {
        return waitUntil([&] { return run("return !!(" + condition + ");").equals(true); });
    }

    static inline TarvexProcessor* processor = nullptr;
    static inline TarvexEditor* editor = nullptr;
    static inline AudioThread* audio = nullptr;
    static inline std::vector<SentEvent> sent; // message thread only
};

TEST_F(EditorEndToEnd, ReadyBringsInitThenStateAndThePageShowsTheSound)
{
    const auto first = onUi([] { return std::vector<SentEvent>(sent.begin(), sent.begin() + 2); });
    EXPECT_EQ(first[0].id, "init");
    EXPECT_EQ(first[1].id, "state");
    EXPECT_EQ(onUi([] { return countSent("init"); }), 1);

    // The page took both in: its library, and the sound it shows.
    EXPECT_TRUE(pageAgrees("panel.init && panel.init.presets.length === 160 && panel.init.banks.length === 20 && "
                           "panel.init.knobs.length === 39"));
    EXPECT_TRUE(pageAgrees("panel.state && panel.state.cur.num === 'A1' && panel.state.bName === 'Warm Pad' && "
                           "panel.state.memIdx === -1"));
    const auto name = first[1].payload["cur"]["name"].toString();
    ASSERT_TRUE(name.isNotEmpty());
    EXPECT_EQ(run("return document.getElementById('lname').textContent;").toString(), name.toUpperCase());

    // Scope traces keep coming, 350 points each.
    const int scopes = onUi([] { return countSent("scope"); });
    ASSERT_TRUE(waitUntil([scopes] { return onUi([] { return countSent("scope"); }) > scopes + 5; }));
    const auto trace = onUi(
        []
        {
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->id == "scope")
                    return it->payload;
            return juce::var();
        });
    ASSERT_NE(trace.getArray(), nullptr);
    EXPECT_EQ(trace.getArray()->size(), 350);

    // The editor opened at its default size and the processor keeps it for the next opening.
    const auto size = onUi([] { return std::make_pair(editor->getWidth(), editor->getHeight()); });
    EXPECT_EQ(size, std::make_pair(processor->uiW.load(), processor->uiH.load()));
    EXPECT_NEAR((double) size.first / size.second, 1240.0 / 824.0, 0.005);
}

TEST_F(EditorEndToEnd, AKeyPressedInThePageSoundsInTheProcessor)
{
    audio->peak.store(0.0f);
    ASSERT_FALSE(processor->block.keysDown[60].load());

    // A press near the front edge of middle C on the on-screen keyboard.
    const auto pressed = run(R"(
        const key = document.querySelector('#keys [data-n="60"]');
        const r = key.getBoundingClientRect();
        const at = { pointerId: 7, pointerType: 'mouse', button: 0, bubbles: true, cancelable: true,
                     clientX: r.left + r.width / 2, clientY: r.top + r.height * 0.9 };
        document.getElementById('keys').dispatchEvent(new PointerEvent('pointerdown', at));
        return key.classList.contains('on');)");
    ASSERT_TRUE(pressed.equals(true)) << pressed.toString();

    EXPECT_TRUE(waitUntil([] { return processor->block.keysDown[60].load(); })) << "the note reached the processor";
    EXPECT_TRUE(waitUntil([] { return audio->peak.load() > 0.01f; })) << "and sounds: peak " << audio->peak.load();
    // The processor's key display comes back to the page.
    EXPECT_TRUE(pageAgrees("panel.soundingKeys.has(60)"));

    run(R"(
        document.getElementById('keys').dispatchEvent(new PointerEvent('pointerup',
            { pointerId: 7, pointerType: 'mouse', button: 0, bubbles: true }));
        return true;)");
    EXPECT_TRUE(waitUntil([] { return ! processor->block.keysDown[60].load(); })) << "released";
    EXPECT_TRUE(pageAgrees("!panel.soundingKeys.has(60)"));
}

TEST_F(EditorEndToEnd, AKnobChangeInTheProcessorReachesThePage)
{
    ASSERT_TRUE(pageAgrees("panel.state && panel.state.edited === false"));
    onUi(
        []
        {
            auto* cutoff = processor->apvts.getParameter("cutoff");
            cutoff->setValueNotifyingHost(cutoff->convertTo0to1(5000.0f));
        });
    EXPECT_TRUE(pageAgrees("Math.abs(panel.state.values.cutoff - 5000) < 0.5 && panel.state.edited === true"));
    EXPECT_TRUE(pageAgrees("document.getElementById('lname').textContent.endsWith(' *')"));
}

TEST_F(EditorEndToEnd, TheDisplayDrawsEveryLetterInItsOwnCell)
{
    // Pairs that fonts like to join into one glyph ("filter" must not show a ligature of another font).
    const auto widths = run(R"(
        const line = document.getElementById('l2');
        return ['fi', 'fl', 'ff', 'fx', 'ab'].map((text) => {
            const probe = document.createElement('span');
            probe.textContent = text;
            line.appendChild(probe);
            const width = probe.getBoundingClientRect().width;
            probe.remove();
            return width;
        });)");
    ASSERT_NE(widths.getArray(), nullptr) << widths.toString();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR((double) widths[i], (double) widths[4], 0.01)
            << "pair " << i << ": " << juce::JSON::toString(widths);
}

TEST_F(EditorEndToEnd, WhatChangedWhileHiddenReachesThePageWhenShownAgain)
{
    onUi([] { editor->setVisible(false); });
    onUi([] { processor->setHostParam("res", 0.77f); });
    // Several ticks pass with the window hidden: their states go nowhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(run("return Math.abs(panel.state.values.res - 0.77) > 1e-3;").equals(true))
        << "hidden pages get nothing";

    onUi([] { editor->setVisible(true); });
    EXPECT_TRUE(pageAgrees("Math.abs(panel.state.values.res - 0.77) < 1e-4"));
}

TEST_F(EditorEndToEnd, ScreenshotOfTheWindowShowsThePanel)
{
    const auto folder = juce::File(ALVERIQ_BINARY_DIR).getChildFile("artifacts");
    folder.createDirectory();
    const auto file = folder.getChildFile("editor-screenshot.png");
    const auto area = onUi([] { return editor->getScreenBounds(); });
    const auto areas = panelAreas(run(kAreasScript));
    ASSERT_TRUE(areas.has_value());

    // Wait for the whole panel, within bounds (the page appears once drawn, but a repaint may lag).
    juce::Image shot;
    Look look;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) kWaitMs;
    do
    {
        shot = grabWindow(area);
        ASSERT_TRUE(shot.isValid());
        look = lookAt(shot, *areas);
        if (complete(look))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (juce::Time::getMillisecondCounter() < end);

    // Kept in the build tree for whoever wants to see the panel as it came up.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));

    EXPECT_EQ(shot.getWidth(), area.getWidth());
    EXPECT_EQ(shot.getHeight(), area.getHeight());
    EXPECT_GT(look.nameTextPixels, 30) << "the sound's name is drawn in the display";
    EXPECT_GT(look.colourfulBanks, 0.15) << "the bank grid shows its coloured caps";
    EXPECT_GT(look.knobColours, 40) << "the knobs are drawn";
}

// Last: it closes the editor.
TEST_F(EditorEndToEnd, TheHelperWaitsForTheNextEditorAndGoesWhenEnded)
{
    const int helper = onUi([] { return editor->getBrowser().getHelperProcessId(); });
    ASSERT_GT(helper, 0);
    const auto webkit = descendantsOf(helper);

    onUi(
        []
        {
            delete editor;
            editor = nullptr;
        });
    EXPECT_EQ(onUi([] { return processor->getActiveEditor(); }), nullptr);
    EXPECT_FALSE(processGone(helper)) << "the helper is kept for the next editor";

    // The next editor takes it over and shows the panel with it.
    onUi(
        []
        {
            editor = dynamic_cast<TarvexEditor*>(processor->createEditorIfNeeded());
            editor->addToDesktop(0);
            editor->setVisible(true);
        });
    EXPECT_EQ(onUi([] { return editor->getBrowser().getHelperProcessId(); }), helper);
    EXPECT_TRUE(waitUntil([] { return onUi([] { return editor->getBrowser().isPageRevealed(); }); }));
    EXPECT_TRUE(pageAgrees("panel.state && panel.state.cur.num === 'A1'"));

    onUi(
        []
        {
            delete editor;
            editor = nullptr;
            tarvex::webview::WebBrowserComponent::endKeptHelper();
        });
    EXPECT_TRUE(waitUntil([&] { return processGone(helper); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(webkit.begin(), webkit.end(), processGone); }, 10000));
}
} // namespace

int main(int argc, char** argv)
{
    return tarvex::test::runTestsBesideTheMessageLoop(argc, argv, "editor_e2e", true);
}

// The editor end to end: the real processor with a stand-in audio device, the real editor in a
// real window (run under Xvfb), the web view helper and the real front panel. The tests run on
// their own thread while the main thread runs JUCE's message loop, as a host would; everything
// that touches the processor's message-thread side or a component goes through onUi.

#include "../webview/OnMessageThread.h"
#include "../webview/ProcessTree.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

void nameWindowManagerAtoms();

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
    static juce::var run(const juce::String& body)
    {
        auto done = std::make_shared<std::promise<juce::var>>();
        auto result = done->get_future();
        onUi(
            [&]
            {
                editor->getBrowser().evaluateScript(
                    body, [done](const auto& r)
                    { done->set_value(r.ok ? r.value : juce::var("script failed: " + r.error)); });
            });
        if (result.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
            return "no answer";
        return result.get();
    }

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
    EXPECT_TRUE(
        pageAgrees("INIT && INIT.presets.length === 160 && INIT.banks.length === 20 && INIT.knobs.length === 39"));
    EXPECT_TRUE(pageAgrees("S && S.cur.num === 'A1' && S.bName === 'Warm Pad' && S.memIdx === -1"));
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
    ASSERT_FALSE(processor->keysDown[60].load());

    // A press near the front edge of middle C on the on-screen keyboard.
    const auto pressed = run(R"(
        const key = keyEls.get(60);
        const r = key.getBoundingClientRect();
        const at = { pointerId: 7, pointerType: 'mouse', button: 0, bubbles: true, cancelable: true,
                     clientX: r.left + r.width / 2, clientY: r.top + r.height * 0.9 };
        document.getElementById('keys').dispatchEvent(new PointerEvent('pointerdown', at));
        return key.classList.contains('on');)");
    ASSERT_TRUE(pressed.equals(true)) << pressed.toString();

    EXPECT_TRUE(waitUntil([] { return processor->keysDown[60].load(); })) << "the note reached the processor";
    EXPECT_TRUE(waitUntil([] { return audio->peak.load() > 0.01f; })) << "and sounds: peak " << audio->peak.load();
    // The processor's key display comes back to the page.
    EXPECT_TRUE(pageAgrees("soundingKeys.has(60)"));

    run(R"(
        document.getElementById('keys').dispatchEvent(new PointerEvent('pointerup',
            { pointerId: 7, pointerType: 'mouse', button: 0, bubbles: true }));
        return true;)");
    EXPECT_TRUE(waitUntil([] { return ! processor->keysDown[60].load(); })) << "released";
    EXPECT_TRUE(pageAgrees("!soundingKeys.has(60)"));
}

TEST_F(EditorEndToEnd, AKnobChangeInTheProcessorReachesThePage)
{
    ASSERT_TRUE(pageAgrees("S && S.edited === false"));
    onUi(
        []
        {
            auto* cutoff = processor->apvts.getParameter("cutoff");
            cutoff->setValueNotifyingHost(cutoff->convertTo0to1(5000.0f));
        });
    EXPECT_TRUE(pageAgrees("Math.abs(S.values.cutoff - 5000) < 0.5 && S.edited === true"));
    EXPECT_TRUE(pageAgrees("document.getElementById('lname').textContent.endsWith(' *')"));
}

TEST_F(EditorEndToEnd, WhatChangedWhileHiddenReachesThePageWhenShownAgain)
{
    onUi([] { editor->setVisible(false); });
    onUi([] { processor->setHostParam("res", 0.77f); });
    // Several ticks pass with the window hidden: their states go nowhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(run("return Math.abs(S.values.res - 0.77) > 1e-3;").equals(true)) << "hidden pages get nothing";

    onUi([] { editor->setVisible(true); });
    EXPECT_TRUE(pageAgrees("Math.abs(S.values.res - 0.77) < 1e-4"));
}

TEST_F(EditorEndToEnd, ScreenshotOfTheWindowShowsThePanel)
{
    const auto folder = juce::File(ALVERIQ_BINARY_DIR).getChildFile("artifacts");
    folder.createDirectory();
    const auto whole = folder.getChildFile("editor-screen.png");
    const auto file = folder.getChildFile("editor-screenshot.png");
    const auto area = onUi([] { return editor->getScreenBounds(); });

    // Where the page put three things worth seeing, in window pixels.
    const auto rects = run(R"(
        const at = (selector) => {
            const r = document.querySelector(selector).getBoundingClientRect();
            return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        return { name: at('#lname'), banks: at('#bgrid'), knob: at('.knob .dial') };)");
    const auto rectOf = [&rects](const char* key)
    {
        const auto& r = rects[key];
        return juce::Rectangle<int>((int) r[0], (int) r[1], (int) r[2], (int) r[3]);
    };
    const auto nameArea = rectOf("name"), bankArea = rectOf("banks"), knobArea = rectOf("knob");
    ASSERT_FALSE(nameArea.isEmpty() || bankArea.isEmpty() || knobArea.isEmpty()) << juce::JSON::toString(rects);

    struct Look
    {
        int nameTextPixels = 0;    // display-green text in the sound's name
        double colourfulBanks = 0; // share of the bank grid in the caps' strong colours
        int knobColours = 0;       // distinct colours of the first knob: its shading and pointer
    };
    const auto lookAt = [&](const juce::Image& shot)
    {
        Look look;
        const juce::Colour vfd(138, 245, 210);
        for (int y = nameArea.getY(); y < nameArea.getBottom(); ++y)
            for (int x = nameArea.getX(); x < nameArea.getRight(); ++x)
            {
                const auto c = shot.getPixelAt(x, y);
                if (std::abs(c.getRed() - vfd.getRed()) + std::abs(c.getGreen() - vfd.getGreen()) +
                        std::abs(c.getBlue() - vfd.getBlue()) <
                    90)
                    ++look.nameTextPixels;
            }
        int colourful = 0;
        for (int y = bankArea.getY(); y < bankArea.getBottom(); ++y)
            for (int x = bankArea.getX(); x < bankArea.getRight(); ++x)
            {
                const auto c = shot.getPixelAt(x, y);
                if (c.getSaturation() > 0.35f && c.getBrightness() > 0.45f)
                    ++colourful;
            }
        look.colourfulBanks = (double) colourful / (bankArea.getWidth() * bankArea.getHeight());
        std::set<juce::uint32> colours;
        for (int y = knobArea.getY(); y < knobArea.getBottom(); ++y)
            for (int x = knobArea.getX(); x < knobArea.getRight(); ++x)
                colours.insert(shot.getPixelAt(x, y).getARGB());
        look.knobColours = (int) colours.size();
        return look;
    };
    const auto complete = [](const Look& look)
    { return look.nameTextPixels > 30 && look.colourfulBanks > 0.15 && look.knobColours > 40; };

    // WebKit paints a loaded page in stages (text waits for its fonts); wait for all of it.
    juce::Image shot;
    Look look;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) kWaitMs;
    do
    {
        juce::ChildProcess import;
        ASSERT_TRUE(import.start(juce::StringArray{"import", "-window", "root", whole.getFullPathName()}));
        import.waitForProcessToFinish(15000);
        const auto screen = juce::ImageFileFormat::loadFrom(whole);
        ASSERT_TRUE(screen.isValid());
        shot = screen.getClippedImage(area);
        look = lookAt(shot);
        if (complete(look))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (juce::Time::getMillisecondCounter() < end);
    whole.deleteFile();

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
TEST_F(EditorEndToEnd, TheHelperIsGoneAfterTheEditorCloses)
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
    EXPECT_TRUE(processGone(helper));
    EXPECT_TRUE(waitUntil([&] { return std::all_of(webkit.begin(), webkit.end(), processGone); }, 10000));
    EXPECT_EQ(onUi([] { return processor->getActiveEditor(); }), nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    nameWindowManagerAtoms();
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr && ! testing::GTEST_FLAG(list_tests))
    {
        std::fprintf(stderr, "editor_e2e needs an X display: run it under xvfb-run\n");
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    int result = 1;
    std::thread tests(
        [&result]
        {
            result = RUN_ALL_TESTS();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    return result;
}

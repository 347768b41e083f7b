// The editor's helper programs across unloads of the plug-in, in this process (run under Xvfb): in
// rounds, JUCE starts, a processor opens its editor with the front panel, the editor closes, the
// processor goes and JUCE shuts down, as when a host frees a plug-in's last instance. Every helper
// that was started is waited for, whatever order JUCE's shutdown takes and whichever thread
// closes the editor: no child of this process is left behind, running or unreaped.

#include "OnMessageThread.h"
#include "ProcessTree.h"
#include "TestDisplay.h"
#include "WaitUntil.h"
#include "page/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

namespace
{
using tarvex::test::childrenBesides;
using tarvex::test::childrenOf;
using tarvex::test::onUi;
using tarvex::test::waitUntil;
using tarvex::test::zombieChildrenOf;

constexpr int kRounds = 5;
constexpr int kWaitMs = 30000;

struct UnloadCase
{
    const char* name;
    /** As JUCE's VST3 wrapper does: on the host's thread, holding the message manager's lock. */
    bool editorClosedOnHostThread;
};

void PrintTo(const UnloadCase& c, std::ostream* os)
{
    *os << c.name;
}

/** One life of the plug-in, as JUCE's LV2 wrapper runs it: JUCE starts on the host's thread (this
    one) and a thread of the plug-in's own runs the message loop; when the last instance goes, that
    thread stops and JUCE shuts down on the host's thread. Returns false if the panel never showed. */
bool livePluginOnce(const UnloadCase& c)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::promise<void> looping;
    std::thread messageThread(
        [&looping]
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            looping.set_value();
            juce::MessageManager::getInstance()->runDispatchLoop();
        });
    looping.get_future().wait();

    auto* processor = onUi([] { return new TarvexProcessor(); });
    auto* editor = onUi(
        [processor]
        {
            auto* e = dynamic_cast<TarvexEditor*>(processor->createEditorIfNeeded());
            e->addToDesktop(0);
            e->setVisible(true);
            return e;
        });
    // Shown means the helper said hello: the helper is kept for the next editor when this one closes.
    const bool shown =
        waitUntil([editor] { return onUi([editor] { return editor->getBrowser().isPageShown(); }); }, kWaitMs);

    if (c.editorClosedOnHostThread)
    {
        const juce::MessageManagerLock lock;
        delete editor;
    }
    else
    {
        onUi([editor] { delete editor; });
    }
    onUi([processor] { delete processor; });

    juce::MessageManager::getInstance()->stopDispatchLoop();
    messageThread.join();
    return shown;
}

class EditorUnload : public testing::TestWithParam<UnloadCase>
{
};

TEST_P(EditorUnload, EveryHelperStartedIsWaitedFor)
{
    const auto before = childrenOf(::getpid());
    for (int round = 0; round < kRounds; ++round)
        ASSERT_TRUE(livePluginOnce(GetParam())) << "round " << round << ": the front panel never showed";

    // A helper exits as soon as its pipes close; it is waited for in the background.
    EXPECT_TRUE(waitUntil([&before] { return childrenBesides(::getpid(), before).empty(); }, 10000))
        << childrenBesides(::getpid(), before).size() << " children left, " << zombieChildrenOf(::getpid()).size()
        << " of them never waited for";
}

const UnloadCase unloadCases[] = {
    {"EditorClosedOnTheMessageThread", false},
    {"EditorClosedOnTheHostThread", true},
};

INSTANTIATE_TEST_SUITE_P(Rounds, EditorUnload, testing::ValuesIn(unloadCases),
                         [](const auto& param) { return std::string(param.param.name); });
} // namespace

int main(int argc, char** argv)
{
    nameWindowManagerAtoms();
    letXErrorsPass();
    testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr && ! testing::GTEST_FLAG(list_tests))
    {
        std::fprintf(stderr, "editor_unload_tests needs an X display: run it under xvfb-run\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}

// The built bundles' editors through JUCE's own plug-in hosting (under Xvfb), in rounds of create,
// open, close and destroy: the plug-in's own JUCE starts and shuts down with each round, as when a
// host frees the last instance. Every web view helper the editors started is waited for: no child
// of this host is left behind, running or unreaped. The tests run on their own thread while the
// main thread runs the host's message loop.

#include "BuiltBundles.h"
#include "MessageLoopMain.h"
#include "OnMessageThread.h"
#include "ProcessTree.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace
{
using tarvex::test::childrenBesides;
using tarvex::test::childrenOf;
using tarvex::test::descendantsOf;
using tarvex::test::FormatCase;
using tarvex::test::formatCases;
using tarvex::test::onUi;
using tarvex::test::processName;
using tarvex::test::waitUntil;
using tarvex::test::zombieChildrenOf;

constexpr int kRounds = 5;
constexpr int kWaitMs = 30000;

/** A helper of ours showing its page: WebKit's processes run under it. */
bool pageShowing()
{
    const auto children = childrenOf(::getpid());
    return std::any_of(children.begin(), children.end(),
                       [](int pid) { return processName(pid) == "alveriq-webview" && ! descendantsOf(pid).empty(); });
}

class BundleEditors : public testing::TestWithParam<FormatCase>
{
};

TEST_P(BundleEditors, EveryHelperStartedIsWaitedFor)
{
    const auto& c = GetParam();
    auto format = c.makeFormat();
    juce::OwnedArray<juce::PluginDescription> found;
    onUi([&] { c.find(*format, found); });
    ASSERT_EQ(found.size(), 1);

    const auto before = childrenOf(::getpid());
    for (int round = 0; round < kRounds; ++round)
    {
        juce::String error;
        auto* plugin =
            onUi([&] { return format->createInstanceFromDescription(*found[0], 48000.0, 512, error).release(); });
        ASSERT_NE(plugin, nullptr) << error;
        auto* window = onUi(
            [plugin]
            {
                auto* editor = plugin->createEditorIfNeeded();
                auto* w = new juce::Component();
                w->setBounds(20, 20, editor->getWidth(), editor->getHeight());
                w->addAndMakeVisible(editor);
                w->addToDesktop(0);
                w->setVisible(true);
                return w;
            });
        const bool shown = waitUntil(pageShowing, kWaitMs);
        // The editor has heard from its helper by then, so that the helper is kept when it closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        onUi(
            [window]
            {
                window->deleteAllChildren();
                delete window;
            });
        // JUCE's VST3 hosting frees its run loop with the last instance, and a file callback of the
        // plug-in's that is due in the same turn then runs on freed memory: the instance goes in a
        // turn of its own, once the closed editor has taken its files off the run loop.
        onUi([plugin] { delete plugin; });
        ASSERT_TRUE(shown) << "round " << round << ": the front panel never showed";
    }

    // A helper exits as soon as its pipes close; it is waited for in the background.
    EXPECT_TRUE(waitUntil([&before] { return childrenBesides(::getpid(), before).empty(); }, 10000))
        << childrenBesides(::getpid(), before).size() << " children left, " << zombieChildrenOf(::getpid()).size()
        << " of them never waited for";
}

INSTANTIATE_TEST_SUITE_P(BuiltBundles, BundleEditors, ::testing::ValuesIn(formatCases),
                         [](const auto& param) { return std::string(param.param.name); });
} // namespace

int main(int argc, char** argv)
{
    return tarvex::test::runTestsBesideTheMessageLoop(argc, argv, "bundle_editor_tests", true);
}

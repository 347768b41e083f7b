/*
 * The test thread stores GoogleTest's result and then stops the message loop, which lets the main
 * thread go on to return it.
 */
#include "MessageLoopMain.h"

#include "TestDisplay.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tarvex::test
{
int runTestsBesideTheMessageLoop(int argc, char** argv, const char* programName, bool needsDisplay)
{
    if (needsDisplay)
    {
        nameWindowManagerAtoms();
        letXErrorsPass();
    }
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has parsed the flags by now, so --gtest_list_tests works without a display.
    if (needsDisplay && std::getenv("DISPLAY") == nullptr && ! testing::GTEST_FLAG(list_tests))
    {
        std::fprintf(stderr, "%s needs an X display: run it under xvfb-run\n", programName);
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
    // The other thread writes result, so it is read only after the join.
    tests.join();
    return result;
}
} // namespace tarvex::test

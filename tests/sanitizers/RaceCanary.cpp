// Not a test of the instrument: two threads running blocks on one processor at once, which no host
// does, race on its block buffers inside our own code. thread_sanitizer_sees_a_fault runs it alone
// and passes only on ThreadSanitizer's report, which shows that our sources are instrumented and
// that the cross-thread tests would be stopped by a race of theirs.
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ThreadSanitizerCanary, TwoAudioThreadsOnOneProcessor)
{
    auto processor = tarvex::test::makePreparedProcessor();
    const auto play = [&]
    {
        for (int block = 0; block < 20; ++block)
        {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 60 + block, (juce::uint8) 100), 0);
            tarvex::test::runBlock(*processor, midi);
        }
    };
    std::thread first(play), second(play);
    first.join();
    second.join();
}

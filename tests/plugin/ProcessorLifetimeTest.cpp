// A host creates and frees instances on threads of its own while JUCE's plug-in message thread (the
// one its LV2 wrapper starts) runs their timers. Freeing one must neither touch freed memory nor
// wait for ever, whatever its timer is doing at that moment: moving a learned controller's knob,
// saving the MIDI map, following a program change, taking in a memory save's outcome. Built with AddressSanitizer
// (lifetime_address_sanitizer) and ThreadSanitizer (thread_sanitizer), a freed member touched by the
// timer, or a timer left running on a dead instance, stops the run with a report.

#include "MemoriesTestKit.h"
#include "engine/SampleRates.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace juce
{
// JUCE's own step of its Linux message loop (juce_linux_Messaging.cpp), which its plug-in message
// thread runs.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** The message thread of JUCE's plug-in wrappers (juce_LinuxMessageThread.h, without the windowing
    system), for the life of this object; then the test program's main thread is the message thread
    again, as the other tests expect. */
class PluginMessageThread
{
public:
    PluginMessageThread()
    {
        juce::WaitableEvent started;
        thread = std::thread(
            [this, &started]
            {
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                started.signal();
                while (running)
                    if (! juce::dispatchNextMessageOnSystemQueue(true))
                        juce::Thread::sleep(1);
            });
        started.wait();
    }

    ~PluginMessageThread()
    {
        running = false;
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

/** Instances made on one thread and freed on another: a queue of at most two between them. */
class HandOver
{
public:
    void put(std::unique_ptr<TarvexProcessor> p)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < 2; });
        waiting.push_back(std::move(p));
        changed.notify_all();
    }

    /** The next instance, or none once `finish` was called and the queue is empty. */
    std::unique_ptr<TarvexProcessor> take()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ! waiting.empty() || finished; });
        if (waiting.empty())
            return nullptr;
        auto p = std::move(waiting.front());
        waiting.pop_front();
        changed.notify_all();
        return p;
    }

    void finish()
    {
        const std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<TarvexProcessor>> waiting;
    bool finished = false;
};

constexpr int kMappedController = 74;  // bound to Cutoff in the map file every instance reads
constexpr int kLearnedController = 20; // learned in each instance's first block: the tick saves the map

/** One block as a host sends it: a learned controller moving, a controller to learn, the key of a
    split learn, and a program change in bank 1: all of it is work for the instance's next tick. */
void queueTimerWork(TarvexProcessor& p, int round)
{
    p.startLearn("res");
    p.block.mailbox.splitLearnArmed = true;

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, kMappedController, round % 128), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, kLearnedController, 64), 1);
    midi.addEvent(juce::MidiMessage::noteOn(1, 30 + round % 60, (juce::uint8) 100), 2);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 0), 3);
    midi.addEvent(juce::MidiMessage::programChange(1, 1 + round % 100), 4);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    p.processBlock(buffer, midi);
}

/** Waits (within a second) until the instance's timer has started on what `taken` watches, so that
    the instance is freed while its tick runs on; false when no tick came. */
template <typename Taken>
bool awaitTick(Taken taken)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (! taken())
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        else
            std::this_thread::yield();
    return true;
}

/** The panel's "save to memory", run on the message thread as the page's command is; returns once it
    has run there, with the file still being written in the background. */
void saveMemoryFromThePanel(TarvexProcessor& p, int slot)
{
    std::atomic<bool> asked{false};
    juce::MessageManager::callAsync(
        [&]
        {
            p.saveSlot(slot);
            asked = true;
        });
    while (! asked)
        std::this_thread::yield();
}
} // namespace

TEST(ProcessorLifetime, InstancesFreedOnAHostThreadWhileTheirTimersWork)
{
    TempConfigHome home;
    home.dataFolder().createDirectory();
    ASSERT_TRUE(home.midiFile().replaceWithText(R"({"74": "cutoff"})"));

    constexpr int kRounds = 500;
    std::atomic<int> freed{0}, freedInTick{0};
    {
        PluginMessageThread messageThread;
        HandOver handOver;

        std::thread destroyer(
            [&]
            {
                int round = 0;
                while (auto p = handOver.take())
                {
                    // Freed at once (with a memory being written, every other time), once the tick
                    // has taken the controllers (it is moving Cutoff or saving the map), or once it
                    // has taken the program the block played (it is making the parameters and the
                    // rooms follow it).
                    auto& mailbox = p->block.mailbox;
                    if (round % 4 == 1 && awaitTick([&] { return mailbox.ccPending[kMappedController].load() < 0; }))
                        ++freedInTick;
                    if (round % 4 == 2 && awaitTick([&] { return mailbox.playedProgram.load() < 0; }))
                        ++freedInTick;
                    p.reset();
                    ++freed;
                    ++round;
                }
            });

        std::thread creator(
            [&]
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    // The rooms each instance generates are shortest at the lowest rate it plays;
                    // the timer's work is the same at any rate.
                    auto p = std::make_unique<TarvexProcessor>();
                    p->setRateAndBufferSizeDetails(tarvex::kMinSampleRate, 256);
                    p->prepareToPlay(tarvex::kMinSampleRate, 256);
                    queueTimerWork(*p, round);
                    if (round % 8 == 0)
                        saveMemoryFromThePanel(*p, round % 10);
                    handOver.put(std::move(p));
                }
                handOver.finish();
            });

        creator.join();
        destroyer.join();
    }
    EXPECT_EQ(freed.load(), kRounds);
    EXPECT_GT(freedInTick.load(), kRounds / 4) << "most of the instances meant to be freed in a tick were";
}

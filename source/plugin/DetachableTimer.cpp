#include "plugin/DetachableTimer.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <mutex>

class DetachableTimer::Clock final : public juce::Timer
{
public:
    explicit Clock(std::function<void()> w) : work(std::move(w)) {}

    void timerCallback() override
    {
        {
            const std::lock_guard lock(mutex);
            if (closed)
                return;
            ticking = true;
        }
        work();
        {
            const std::lock_guard lock(mutex);
            ticking = false;
        }
        idle.notify_all();
    }

    void close()
    {
        std::unique_lock lock(mutex);
        closed = true;
        idle.wait(lock, [this] { return ! ticking; });
    }

private:
    const std::function<void()> work;
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;  // under mutex
    bool ticking = false; // under mutex; ticks all come from the one message thread
};

DetachableTimer::DetachableTimer(std::function<void()> work) : clock(std::make_unique<Clock>(std::move(work))) {}

DetachableTimer::~DetachableTimer()
{
    stop();
}

void DetachableTimer::start(int periodMs)
{
    clock->startTimer(periodMs);
}

void DetachableTimer::stop()
{
    if (clock == nullptr)
        return;
    clock->close();
    clock->stopTimer();

    // JUCE's timer thread may still hold the clock's address for a call it is about to make (which
    // the closed gate turns into nothing); the message thread, between two messages, never does.
    // A message that never runs, because the message thread stops first, deletes the clock when
    // JUCE shuts its queue down.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->currentThreadHasLockedMessageManager())
    {
        clock.reset();
        return;
    }
    juce::MessageManager::callAsync([lastOwner = std::shared_ptr<Clock>(std::move(clock))] {});
}

bool DetachableTimer::isRunning() const
{
    return clock != nullptr && clock->isTimerRunning();
}

int DetachableTimer::periodMs() const
{
    return clock != nullptr ? clock->getTimerInterval() : 0;
}

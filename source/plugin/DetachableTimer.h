#pragma once

#include <functional>
#include <memory>

/** A periodic piece of work on the message thread whose owner may be destroyed on any thread, as
    plug-in hosts do (JUCE's LV2 wrapper frees the processor on the host's thread while its own
    message thread runs on).

    A juce::Timer alone cannot promise that: the message thread takes a due timer from JUCE's queue
    under a lock and calls it with the lock released, so a stopTimer() from another thread returns
    while the callback may still be running, or about to start, on an object that is then freed.

    So the juce::Timer here is an object of its own, the clock, that outlives its owner: only the
    message thread deletes it, between two messages, when no call to it can be pending. Each tick
    passes a gate, a mutex held only to look at two flags: closed, it runs nothing; open, it marks
    itself running, runs the work with the mutex released and then unmarks itself. `stop` closes the
    gate, waits for a tick already running to end, stops the clock and leaves it to the message thread
    to delete (at once on that thread, or from a thread that holds the message manager's lock).

    Threads: `start` and `stop` (and the destructor) from any thread; the work runs on the message
    thread only, never before `start` and never again once `stop` has returned. The price: `stop` waits
    for a tick in progress on another thread, so the work must not wait for anything the stopping
    thread may hold. The processor's work takes only its own locks (none of which its destructor
    holds) and the user files' lock (at most 3 s), and tells the host of parameter changes: JUCE's LV2
    wrapper takes those in without a lock; its VST3 wrapper stops listening in the edit controller
    before letting go of the processor, and lets go of it in the component under the message manager's
    lock, when no tick is in progress. Stopping from inside the work itself would wait for ever; no
    host frees an instance from its parameter callback. */
class DetachableTimer
{
public:
    explicit DetachableTimer(std::function<void()> work);
    ~DetachableTimer();

    DetachableTimer(const DetachableTimer&) = delete;
    DetachableTimer& operator=(const DetachableTimer&) = delete;

    /** Runs the work every periodMs on the message thread from now on. */
    void start(int periodMs);
    /** For good: once it returns the work is not running and never runs again. Idempotent. */
    void stop();

    bool isRunning() const;
    int periodMs() const;

private:
    class Clock;
    std::unique_ptr<Clock> clock;
};

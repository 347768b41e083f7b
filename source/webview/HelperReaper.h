#pragma once

#include "HelperChild.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex::webview
{

/** Waits for ended helper programs, so that none is left a zombie, without making anyone wait.

    A helper whose pipes are closed exits by itself at once; the reaper gives it kGraceMs to do so,
    then kills it, and reaps it either way. It does so on a thread of its own that runs only while
    it holds a helper, and it needs nothing of JUCE: helpers handed over from any thread, before,
    during or after JUCE's shutdown (which a plug-in's last instance takes with it), are all waited
    for. When the code that holds it is unloaded, or the program ends, whatever it still holds is
    killed and reaped (for at most kUnloadWaitMs: a process that a kill does not end is stuck in the
    system, and the host must not hang with it), and its thread has returned before the code goes. */
class HelperReaper
{
public:
    static constexpr int kGraceMs = 1000;
    static constexpr int kUnloadWaitMs = 2000;

    /** Takes the helper over; any thread. */
    static void adopt(HelperChild child);

private:
    HelperReaper() = default;
    ~HelperReaper();
    HelperReaper(const HelperReaper&) = delete;
    HelperReaper& operator=(const HelperReaper&) = delete;

    static HelperReaper& instance();
    void run();

    using Clock = std::chrono::steady_clock;
    struct Ending
    {
        HelperChild child;
        Clock::time_point killAt;
    };

    std::mutex lock;
    std::condition_variable woken;
    std::vector<Ending> ending;
    std::thread thread;
    bool running = false; // the thread has not yet finished its work
    bool unloading = false;
};

} // namespace tarvex::webview

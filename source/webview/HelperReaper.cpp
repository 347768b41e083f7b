#include "HelperReaper.h"

#include <optional>

namespace tarvex::webview
{
namespace
{
// How often the reaper looks whether its helpers have ended.
constexpr auto kLookEvery = std::chrono::milliseconds(10);
} // namespace

// Destroyed with the code that holds it: at the unloading of a plug-in's shared object, or at the
// end of the program.
HelperReaper& HelperReaper::instance()
{
    static HelperReaper reaper;
    return reaper;
}

HelperReaper::~HelperReaper()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        unloading = true;
    }
    woken.notify_all();
    if (thread.joinable())
        thread.join();
}

void HelperReaper::adopt(HelperChild child)
{
    if (child.hasEnded())
        return;

    auto& reaper = instance();
    const std::lock_guard<std::mutex> hold(reaper.lock);
    reaper.ending.push_back({std::move(child), Clock::now() + std::chrono::milliseconds(kGraceMs)});
    if (reaper.running)
        return;
    // A thread that has finished its work takes the lock no more: joining it here cannot wait long.
    if (reaper.thread.joinable())
        reaper.thread.join();
    reaper.running = true;
    reaper.thread = std::thread([&reaper] { reaper.run(); });
}

void HelperReaper::run()
{
    std::unique_lock<std::mutex> hold(lock);
    std::optional<Clock::time_point> giveUpAt;
    for (;;)
    {
        const auto now = Clock::now();
        if (unloading && ! giveUpAt)
            giveUpAt = now + std::chrono::milliseconds(kUnloadWaitMs);
        for (auto& e : ending)
            if (unloading || now >= e.killAt)
                e.child.kill();
        std::erase_if(ending, [](Ending& e) { return e.child.hasEnded(); });

        if (ending.empty() || (giveUpAt && now >= *giveUpAt))
        {
            running = false;
            return;
        }
        woken.wait_for(hold, kLookEvery);
    }
}

} // namespace tarvex::webview

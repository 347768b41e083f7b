#pragma once

#include <juce_events/juce_events.h>

#include <future>
#include <type_traits>

namespace tarvex::test
{
/** Runs fn on the message thread and waits for its result; called from a test's own thread while
    the message loop runs elsewhere. */
template <typename Fn>
auto onUi(Fn&& fn)
{
    using Result = std::invoke_result_t<Fn&>;
    std::promise<Result> done;
    juce::MessageManager::callAsync(
        [&]
        {
            if constexpr (std::is_void_v<Result>)
            {
                fn();
                done.set_value();
            }
            else
            {
                done.set_value(fn());
            }
        });
    return done.get_future().get();
}
} // namespace tarvex::test

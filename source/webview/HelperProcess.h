#pragma once

#include "HelperChild.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tarvex::webview
{

/** One running helper program and the two pipes to it (see HelperProtocol.h).

    Frames go out from the message thread without ever blocking it: they are queued and a
    background thread writes them. Frames that come in are read by the same thread and
    handed to `onFrame` on the message thread, in order, at most kFramesPerDelivery at a time
    so that the host's own messages get their turn; `onExit` follows once the program has
    closed its pipe, after its last frame. A page that floods events cannot grow the host's
    memory: while kMaxInboxBytes wait for the message thread, the helper is not read from
    (it then waits in its own writes).

    Start it from the message thread: the helper dies with the thread that started it. */
class HelperProcess : private juce::AsyncUpdater
{
public:
    std::function<void(const juce::String& json)> onFrame;
    std::function<void()> onExit;

    HelperProcess() = default;
    ~HelperProcess() override;

    /** Starts `program` with `arguments` (never through a shell). Returns why it could
        not start, or an empty string. */
    juce::String start(const std::string& program, const std::vector<std::string>& arguments);

    /** Queues one frame. A helper that stops reading is stopped once kMaxQueuedBytes wait. */
    void send(const juce::String& json);

    /** Ends the helper without waiting for it: closes its pipes and hands it to HelperReaper,
        which gives it a moment to exit, then kills and reaps it. onExit is not called for it. */
    void stop();

    /** The helper's process id, or -1 when none was started. */
    pid_t getPid() const { return child != nullptr ? child->getPid() : -1; }

    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;
    static constexpr std::size_t kMaxInboxBytes = 4u << 20;
    static constexpr std::size_t kFramesPerDelivery = 64;

private:
    // What poll found ready on the I/O thread.
    struct Ready
    {
        bool readable = false, woken = false, writable = false;
    };

    /** The I/O thread: waits for the pipes, writes queued frames, reads frames in, until the
        helper exits or breaks the framing, or stop() or a stuck helper ends it. */
    void run();
    /** SIGPIPE blocked on the calling thread. */
    static void blockPipeSignal();
    /** Waits until the helper can be read from or written to (as far as the inbox and outbox
        want) or the thread is woken; false when poll fails other than by a signal. */
    bool waitUntilReady(Ready& ready);
    void drainWakePipe();
    /** Writes queued frames until the pipe is full or the outbox empty; a helper that has closed
        its commands is killed and written to no more. */
    void writeQueuedFrames();
    /** Reads what the helper wrote and moves its whole frames to the inbox; false when the helper
        has exited or broke the framing (then stuck). */
    bool readFrames();
    /** Moves the whole frames at the front of `input` to the inbox and tells the message thread;
        false when a frame is longer than the protocol allows. */
    bool deliverWholeFrames();
    /** After run's loop: unless stop() ended it, a stuck helper is killed and its exit reported. */
    void endRun();
    void wake();
    void handleAsyncUpdate() override;

    std::unique_ptr<HelperChild> child;
    int toHelper = -1, fromHelper = -1, wakeRead = -1, wakeWrite = -1;
    std::thread io;

    std::mutex lock;
    std::deque<std::string> outbox;
    std::size_t queuedBytes = 0;
    std::deque<std::string> inbox;
    std::size_t inboxBytes = 0;
    bool exited = false;
    bool exitReported = false;
    std::atomic<bool> stopping{false}, stuck{false};

    // The I/O thread's own.
    std::string input;       // bytes read that do not make a whole frame yet
    std::string writing;     // the frame being written
    std::size_t written = 0; // bytes of it written
    bool canWrite = true;    // false once the helper has closed its commands
};

} // namespace tarvex::webview

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvex
{
/** Runs its owner's file saves one after another on a thread of its own, so that the owner's thread
    (the message thread) never waits for a disk or for another instance holding a file's lock, and
    hands each save's outcome back to the owner's thread in the order the saves were asked for.

    Threads. `post` may be called from any thread. A job runs on the writer's thread and touches only
    what it carries (copies, and constants that outlive the writer); it returns the step that takes
    its outcome in, which runs on the thread that calls `deliverFinished` (the owner's), never on the
    writer's. Jobs run one at a time in the order they were posted; their finishing steps run in the
    same order. A job never waits for the owner's thread or for any lock the owner holds.

    Lifetime. The thread starts with the first job. Destruction, on any thread but the writer's own,
    waits until the jobs already posted have run (a sound the player saved still reaches the disk:
    each save ends within its three-second wait for the lock and the disk's own time) and then drops
    the finishing steps not yet delivered, so that none runs on an owner that is going away. Since a
    job waits for nothing the destroying thread holds, destruction cannot deadlock. When the system
    cannot start a thread, the job runs on the caller of `post`, as saves did before they had one. */
class BackgroundWriter
{
public:
    /** Takes a job's outcome in, on the owner's thread. */
    using Finish = std::function<void()>;
    /** Does the writing, on the writer's thread; returns its finishing step (or none). */
    using Job = std::function<Finish()>;

    BackgroundWriter() = default;
    ~BackgroundWriter();

    /** Queues job after those posted before it. */
    void post(Job job);
    /** Runs the finishing steps of the jobs done so far, oldest first, on the calling thread. */
    void deliverFinished();
    /** Blocks until every job posted before this call has run; their finishing steps still wait for
        deliverFinished. For callers that must see the files written now. */
    void waitUntilIdle();

    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

private:
    void runJobs();
    // Runs the queued jobs in order with the lock released around each; lock is held on entry and exit.
    void runQueued(std::unique_lock<std::mutex>& lock);

    std::mutex mutex;
    std::condition_variable changed; // a job was queued or done, or the writer is stopping
    std::deque<Job> queued;
    std::deque<Finish> done;
    bool busy = false; // a job is running
    bool stopping = false;
    std::thread thread;
};
} // namespace tarvex

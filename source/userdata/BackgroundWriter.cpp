#include "userdata/BackgroundWriter.h"

#include <system_error>

namespace tarvex
{
BackgroundWriter::~BackgroundWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void BackgroundWriter::post(Job job)
{
    std::unique_lock<std::mutex> lock(mutex);
    queued.push_back(std::move(job));
    if (! thread.joinable())
    {
        try
        {
            thread = std::thread([this] { runJobs(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the caller runs the job itself, below.
        }
    }
    if (thread.joinable())
        changed.notify_all();
    else if (! busy)
        runQueued(lock);
}

void BackgroundWriter::deliverFinished()
{
    std::deque<Finish> ready;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ready.swap(done);
    }
    // Outside the lock: a finishing step may well post the next job.
    for (auto& finish : ready)
        finish();
}

void BackgroundWriter::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queued.empty() && ! busy; });
}

void BackgroundWriter::runJobs()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        changed.wait(lock, [this] { return ! busy && (stopping || ! queued.empty()); });
        if (queued.empty())
            return; // stopping, and every job posted has run
        runQueued(lock);
    }
}

void BackgroundWriter::runQueued(std::unique_lock<std::mutex>& lock)
{
    busy = true;
    while (! queued.empty())
    {
        Job job = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        Finish finish = job();
        job = nullptr; // what the job carried is let go outside the lock
        lock.lock();
        if (finish)
            done.push_back(std::move(finish));
    }
    busy = false;
    changed.notify_all();
}
} // namespace tarvex

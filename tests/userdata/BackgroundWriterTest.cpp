#include "userdata/BackgroundWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using tarvex::BackgroundWriter;

namespace
{
// A gate a job waits behind until the test opens it; a job still waiting after ten seconds gives up
// and says so, so that a writer that runs jobs on the caller fails the test instead of hanging it.
class Gate
{
public:
    void open() { opened.set_value(); }
    bool waitOpen() { return shut.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

private:
    std::promise<void> opened;
    std::shared_future<void> shut = opened.get_future().share();
};

// What jobs and their finishing steps did, in order, and on which threads.
struct Log
{
    std::mutex mutex;
    std::vector<int> jobs, finishes;
    std::vector<std::thread::id> jobThreads, finishThreads;

    BackgroundWriter::Job job(int n, Gate* gate = nullptr, bool* gateWasOpen = nullptr)
    {
        return [this, n, gate, gateWasOpen]
        {
            if (gate != nullptr)
                *gateWasOpen = gate->waitOpen();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                jobs.push_back(n);
                jobThreads.push_back(std::this_thread::get_id());
            }
            return [this, n]
            {
                const std::lock_guard<std::mutex> lock(mutex);
                finishes.push_back(n);
                finishThreads.push_back(std::this_thread::get_id());
            };
        };
    }
};
} // namespace

TEST(BackgroundWriter, JobsRunInOrderOffTheCallerAndTheirOutcomesOnlyWhereDelivered)
{
    Log log;
    Gate gate;
    bool gateWasOpen = false;
    BackgroundWriter writer;
    writer.post(log.job(0, &gate, &gateWasOpen));
    for (int n = 1; n < 20; ++n)
        writer.post(log.job(n));
    gate.open(); // only reached when post did not wait for the first job
    writer.waitUntilIdle();
    EXPECT_TRUE(gateWasOpen);

    const std::vector<int> inOrder = []
    {
        std::vector<int> n(20);
        for (int i = 0; i < 20; ++i)
            n[(size_t) i] = i;
        return n;
    }();
    EXPECT_EQ(log.jobs, inOrder);
    for (const auto& id : log.jobThreads)
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(log.finishes.empty()) << "outcomes are taken in only by the owner's thread";

    writer.deliverFinished();
    EXPECT_EQ(log.finishes, inOrder);
    for (const auto& id : log.finishThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// A host may destroy the owner on any thread while a save is under way: the destruction waits for
// the jobs posted (the player's sounds reach the disk) and never runs an outcome on the dying owner.
TEST(BackgroundWriter, DestructionOnAnotherThreadRunsWhatWasPostedAndDropsTheOutcomes)
{
    Log log;
    Gate gate;
    bool gateWasOpen = false;
    auto writer = std::make_unique<BackgroundWriter>();
    writer->post(log.job(0, &gate, &gateWasOpen));
    writer->post(log.job(1));
    writer->post(log.job(2));

    std::atomic<bool> destroyed{false};
    std::thread host(
        [&]
        {
            writer.reset();
            destroyed = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool destroyedBeforeTheJobCouldEnd = destroyed.load();
    gate.open();
    host.join();

    EXPECT_FALSE(destroyedBeforeTheJobCouldEnd);
    EXPECT_TRUE(gateWasOpen);
    EXPECT_EQ(log.jobs, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(log.finishes.empty());
}

// A host may hold a lock of its own in its parameter callback that another of its threads holds
// while it asks for the state. The processor must not hold its own lock while it tells the host of
// a change, or the two wait for each other for ever; nor while it waits for a shared file.
#include "MemoriesTestKit.h"
#include "ProcessorFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace tarvex::test;

namespace
{
/** A host's parameter callback that, every time, asks for the state on another thread and waits
    for it at most two seconds: a wait that times out is a deadlock the test reports. The request
    is kept and waited for only once the processor's call has returned, so nothing hangs. */
class StateAskingHost : public juce::AudioProcessorListener
{
public:
    explicit StateAskingHost(TarvexProcessor& p) : processor(p) {}

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override
    {
        ++notifications;
        auto asked = std::async(std::launch::async,
                                [this]
                                {
                                    juce::MemoryBlock state;
                                    processor.getStateInformation(state);
                                });
        // Once stuck, the rest of this call would be too: no need to wait for each of them.
        if (stuck == 0 && asked.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            ++stuck;
        requests.push_back(std::move(asked));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    TarvexProcessor& processor;
    int notifications = 0;
    int stuck = 0;                           // at most one per call
    std::vector<std::future<void>> requests; // their destructors wait
};
} // namespace

TEST(HostCallbackLock, TellingTheHostOfAChangeHoldsNoLockTheHostsOtherThreadsNeed)
{
    TempConfigHome home;
    auto p = makePreparedProcessor();
    juce::MemoryBlock saved;
    p->loadPreset(5);
    p->getStateInformation(saved);
    p->saveSlot(0);

    struct Case
    {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"loadPreset", [&] { p->loadPreset(12); }},
        {"loadPreset of a combo", [&] { p->loadPreset(p->library.indexOf("Arp 86")); }},
        {"loadPresetB", [&] { p->loadPresetB(3); }},
        {"loadSlot", [&] { p->loadSlot(0); }},
        {"setStateInformation", [&] { p->setStateInformation(saved.getData(), (int) saved.getSize()); }},
        {"setCurrentProgram", [&] { p->setCurrentProgram(20); }},
        {"setHostParam", [&] { p->setHostParam("cutoff", 700.0f); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StateAskingHost host(*p);
        p->addListener(&host);
        c.act();
        p->removeListener(&host);
        host.requests.clear();
        EXPECT_GT(host.notifications, 0);
        EXPECT_EQ(host.stuck, 0);
    }
}

TEST(HostCallbackLock, SavingAMemoryWhileAnotherInstanceHoldsTheFileLeavesTheStateFree)
{
    // Another instance holds the memories' lock file, so the save waits (up to three seconds)
    // before it writes. Meanwhile a host thread asks for the state: it must not wait for the save.
    TempConfigHome home;
    auto p = makePreparedProcessor();
    p->saveSlot(0); // creates the folder and the lock file
    p->finishSaves();
    const juce::File lockFile = home.dataFolder().getChildFile(".memory.json.lock");
    ASSERT_TRUE(lockFile.existsAsFile());

    const int fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock gate
    {
    };
    gate.l_type = F_WRLCK;
    gate.l_whence = SEEK_SET;
    gate.l_start = 0; // the turnstile's gate: every save takes it first
    gate.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &gate), 0);

    std::thread messageThread([&] { p->saveSlot(1); });
    juce::Thread::sleep(300); // let the save reach the lock file
    auto asked = std::async(std::launch::async,
                            [&]
                            {
                                juce::MemoryBlock state;
                                p->getStateInformation(state);
                            });
    const bool answered = asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    tarvex::UserMemories onDisk;
    onDisk.reload(home.memoryFile());
    const bool saveStillWaiting = onDisk[1].isVoid();
    ::close(fd);
    messageThread.join();
    asked.wait();
    p->finishSaves();

    EXPECT_TRUE(answered);
    EXPECT_TRUE(saveStillWaiting) << "the save did not wait for the file: the case was not tested";
    EXPECT_EQ(p->memIdx, 1);
}

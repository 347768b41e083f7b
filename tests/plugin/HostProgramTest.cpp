#include "ProcessorFixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace
{
/** What a host's controller hears from the processor: each parameter change with the thread it came
    on and whether a gesture was open around it, and the program-changed notices. */
struct HostRecorder : juce::AudioProcessorListener
{
    struct Change
    {
        int index;
        float value;
        bool inGesture, onMessageThread;
    };

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        const std::scoped_lock lock(mutex);
        changes.push_back({index, value, openGestures.count(index) > 0,
                           juce::MessageManager::getInstance()->isThisTheMessageThread()});
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        const std::scoped_lock lock(mutex);
        openGestures.insert(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        const std::scoped_lock lock(mutex);
        openGestures.erase(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        const std::scoped_lock lock(mutex);
        programChanges += details.programChanged ? 1 : 0;
    }

    /** Changes the host heard on a thread other than the message thread. JUCE's VST3 wrapper holds
        those back and reports them after the host's next block, whatever happened in between. */
    int offMessageThread() const
    {
        return (int) std::count_if(changes.begin(), changes.end(), [](const Change& c) { return ! c.onMessageThread; });
    }

    /** True when the host heard the parameter take this normalised value (to 1e-5) at any time. */
    bool heard(int index, float value) const
    {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const Change& c) { return c.index == index && std::abs(c.value - value) < 1.0e-5f; });
    }

    /** The last change of a parameter announced on the message thread inside a gesture, if any. */
    std::optional<float> announced(int index) const
    {
        std::optional<float> value;
        for (const auto& c : changes)
            if (c.index == index && c.inGesture && c.onMessageThread)
                value = c.value;
        return value;
    }

    std::mutex mutex;
    std::vector<Change> changes;
    std::set<int> openGestures;
    int programChanges = 0;
};

int indexOf(TarvexProcessor& p, const char* id)
{
    return p.apvts.getParameter(id)->getParameterIndex();
}
} // namespace

// Ardour without the editor open chooses programs from its own thread, where JUCE's VST3 wrapper does
// not pass parameter changes on to the host's controller: Ardour kept and saved the Cutoff it had set
// before the program. The next timer tick repeats each change on the message thread, as an edit.
TEST(HostProgram, ChangesAProgramMadeFromTheHostsThreadReachTheHostAsEditsOnTheMessageThread)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->setHostParam("cutoff", 300.0f);
    const int jumpStack = p->library.indexOf("Jump Stack");
    ASSERT_GE(jumpStack, 0);

    HostRecorder host;
    p->addListener(&host);
    std::thread hostThread([&] { p->setCurrentProgram(jumpStack); });
    hostThread.join();
    p->timerCallback();
    p->removeListener(&host);

    auto* cutoff = p->apvts.getParameter("cutoff");
    const float programCutoff = (float) p->library.presets[(size_t) jumpStack].data["filter"]["cutoff"];
    EXPECT_NEAR(p->rawParam("cutoff"), programCutoff, 0.01f);
    // Told from the host's thread, the changes would reach a VST3 host only after its next block,
    // behind edits of its own: every change is made and told on the message thread.
    EXPECT_EQ(host.offMessageThread(), 0);
    const auto announced = host.announced(indexOf(*p, "cutoff"));
    ASSERT_TRUE(announced.has_value()) << "the program's Cutoff never reached the host as an edit";
    EXPECT_FLOAT_EQ(*announced, cutoff->getValue());
    EXPECT_EQ(host.programChanges, 1);
    EXPECT_TRUE(host.openGestures.empty());
    // Volume belongs to no preset: the program left it alone, so the host hears nothing of it.
    EXPECT_FALSE(host.announced(indexOf(*p, "vol")).has_value());

    // Told once: a later tick with no new program repeats nothing.
    host.changes.clear();
    p->addListener(&host);
    p->timerCallback();
    p->removeListener(&host);
    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.programChanges, 1);
}

// The host's echo of the restored program is ignored, and so has nothing to announce.
TEST(HostProgram, EchoAfterARestoreAnnouncesNothing)
{
    auto p = std::make_unique<TarvexProcessor>();
    juce::MemoryBlock state;
    p->getStateInformation(state);
    p->setStateInformation(state.getData(), (int) state.getSize());

    HostRecorder host;
    p->addListener(&host);
    p->setCurrentProgram(p->getCurrentProgram());
    p->timerCallback();
    p->removeListener(&host);

    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.programChanges, 0);
}

// Hosts reopening a project choose its program first, from their own thread, and then restore the
// state, which holds the player's edits made after the program. The restore is what plays, and the
// host never hears of the program's values, which it would keep and re-apply over the restore.
TEST(HostProgram, AStateRestoredRightAfterAHostProgramSupersedesIt)
{
    auto saved = std::make_unique<TarvexProcessor>();
    const int jumpStack = saved->library.indexOf("Jump Stack");
    ASSERT_GE(jumpStack, 0);
    saved->loadPreset(jumpStack);
    saved->setHostParam("cutoff", 300.0f);
    juce::MemoryBlock state;
    saved->getStateInformation(state);

    auto p = std::make_unique<TarvexProcessor>();
    const float programCutoff = p->apvts.getParameter("cutoff")->convertTo0to1(
        (float) p->library.presets[(size_t) jumpStack].data["filter"]["cutoff"]);
    HostRecorder host;
    p->addListener(&host);
    std::thread hostThread(
        [&]
        {
            p->setCurrentProgram(jumpStack);
            p->setStateInformation(state.getData(), (int) state.getSize());
        });
    hostThread.join();
    p->timerCallback();
    p->timerCallback();
    p->removeListener(&host);

    EXPECT_EQ(p->getCurrentProgram(), jumpStack);
    EXPECT_NEAR(p->rawParam("cutoff"), 300.0f, 0.01f);
    EXPECT_FALSE(host.heard(indexOf(*p, "cutoff"), programCutoff)) << "the host heard of the program's Cutoff";
}

// The host's last word counts: another program chosen from its thread right after a restore, then
// the restored one again (its echo), leaves the restored sound as it is.
TEST(HostProgram, TheRestoredProgramNamedLastEndsAChoiceStillWaiting)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->loadPreset(40);
    p->setHostParam("cutoff", 432.0f);
    juce::MemoryBlock state;
    p->getStateInformation(state);
    p->setStateInformation(state.getData(), (int) state.getSize());

    std::thread(
        [&]
        {
            p->setCurrentProgram(41);
            p->setCurrentProgram(40);
        })
        .join();
    EXPECT_EQ(p->getCurrentProgram(), 40);
    p->timerCallback();

    EXPECT_EQ(p->getCurrentProgram(), 40);
    EXPECT_NEAR(p->rawParam("cutoff"), 432.0f, 0.01f);
}

// A host's program number outside the list names nothing: no sound changes and the host hears
// nothing, whichever thread it calls from (the panel's previous and next still wrap around).
TEST(HostProgram, OutOfRangeProgramsChangeNothing)
{
    auto p = std::make_unique<TarvexProcessor>();
    p->loadPreset(27);
    p->setHostParam("cutoff", 432.0f);
    const int count = p->getNumPrograms();

    for (const int program : {-1, -5, count, count + 5, INT_MIN, INT_MAX})
        for (const bool fromHostThread : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "program " << program << (fromHostThread ? ", host thread" : ""));
            HostRecorder host;
            p->addListener(&host);
            if (fromHostThread)
                std::thread([&] { p->setCurrentProgram(program); }).join();
            else
                p->setCurrentProgram(program);
            p->timerCallback();
            p->removeListener(&host);

            EXPECT_EQ(p->getCurrentProgram(), 27);
            EXPECT_EQ(p->curName, p->library.presets[27].name);
            EXPECT_NEAR(p->rawParam("cutoff"), 432.0f, 0.01f);
            EXPECT_TRUE(host.changes.empty());
            EXPECT_EQ(host.programChanges, 0);
        }

    p->loadPreset(-1);
    EXPECT_EQ(p->getCurrentProgram(), count - 1);
}

// The helper process and its pipes, with stand-in helper programs (no display needed): closing
// never waits for the helper, a flooding helper neither grows the inbox nor hogs the message
// thread, and a helper's PID that the host reaped and the system handed on is never signalled.
// The tests run on their own thread while the main thread runs JUCE's message loop, as a host
// would; everything that touches a HelperProcess goes through onUi.

#include "webview/HelperProcess.h"
#include "MessageLoopMain.h"
#include "OnMessageThread.h"
#include "ProcessTree.h"
#include "WaitUntil.h"
#include "webview/HelperReaper.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using tarvex::test::onUi;
using tarvex::test::processGone;
using tarvex::test::waitUntil;
using tarvex::webview::HelperProcess;
using tarvex::webview::HelperReaper;

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct ChildRun
{
    juce::String output;
    int status = -1; // the shell's: 128 + the signal for one that ended the child
};

/** Runs this program's test ChildProcess.<test> as a child process, with `flag` set in its
    environment, after `wrapper` (a command that starts the rest); a run that does not end within
    30 s has status -1. */
ChildRun runChildTest(const char* flag, const char* test, juce::StringArray wrapper = {})
{
    juce::StringArray command{"/bin/sh", "-c",           "\"$@\"; echo \"status $?\"",
                              "sh",      "/usr/bin/env", juce::String(flag) + "=1"};
    command.addArray(wrapper);
    command.add(juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());
    command.add(juce::String("--gtest_filter=ChildProcess.") + test);
    juce::ChildProcess child;
    if (! child.start(command))
        return {};
    ChildRun run{child.readAllProcessOutput()};
    if (child.waitForProcessToFinish(30000) && run.output.contains("status "))
        run.status = run.output.fromLastOccurrenceOf("status ", false, false).getIntValue();
    return run;
}

// A helper that never reads its commands: only a kill ends it.
const std::vector<std::string> kDeafHelper{"-c", "exec sleep 1000"};

TEST(HelperProcess, StopReturnsAtOnceAndTheHelperIsEndedAfterwards)
{
    auto* helper = onUi([] { return new HelperProcess(); });
    ASSERT_TRUE(onUi([helper] { return helper->start("/bin/sh", kDeafHelper); }).isEmpty());
    const int pid = onUi([helper] { return (int) helper->getPid(); });
    ASSERT_GT(pid, 0);

    onUi([helper] { delete helper; });
    // Closing an editor must not keep the host waiting for a helper that takes its time.
    EXPECT_FALSE(processGone(pid)) << "the close waited for the helper";
    EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }, HelperReaper::kGraceMs + 5000))
        << "the helper outlived its grace";
    // Reaped, not left a zombie.
    EXPECT_TRUE(waitUntil([pid] { return ! juce::File("/proc/" + juce::String(pid)).exists(); }, 5000));
}

TEST(HelperProcess, AFloodingHelperNeitherGrowsTheInboxNorHogsTheMessageThread)
{
    // 4000 page messages of about 1 KB each, sent over and over as fast as the pipe takes them.
    const auto frames = juce::File::createTempFile("frames");
    {
        const std::string json = R"({"op":"page","json":")" + std::string(1000, 'x') + R"("})";
        std::ofstream out(frames.getFullPathName().toStdString(), std::ios::binary);
        for (int i = 0; i < 4000; ++i)
        {
            const auto n = (std::uint32_t) json.size();
            const char header[4] = {(char) (n >> 24), (char) (n >> 16), (char) (n >> 8), (char) n};
            out.write(header, 4);
            out << json;
        }
    }

    auto* helper = onUi([] { return new HelperProcess(); });
    std::atomic<int> delivered{0};
    int deliveredBeforeMarker = -1;
    long grownKiB = 0;
    onUi(
        [&]
        {
            helper->onFrame = [&delivered](const juce::String&) { ++delivered; };
            ASSERT_TRUE(helper
                            ->start("/bin/sh",
                                    {"-c", "while cat \"$0\"; do :; done >&4", frames.getFullPathName().toStdString()})
                            .isEmpty());
            // The message thread is busy elsewhere for a while, as a host's may be.
            const long before = residentKiB();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            grownKiB = residentKiB() - before;
            juce::MessageManager::callAsync([&] { deliveredBeforeMarker = delivered.load(); });
        });
    ASSERT_TRUE(waitUntil([&] { return onUi([&] { return deliveredBeforeMarker >= 0; }); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return delivered.load() > 10000; }, 30000)) << "the flood keeps being read";

    onUi([helper] { delete helper; });
    frames.deleteFile();

    EXPECT_LT(grownKiB, 32 * 1024) << "frames waiting for the message thread are bounded";
    EXPECT_GT(deliveredBeforeMarker, 0);
    EXPECT_LE(deliveredBeforeMarker, (int) HelperProcess::kFramesPerDelivery)
        << "a message posted meanwhile waited behind the whole flood";
}

// Runs as a child of AHelperThatClosedItsCommandsNeitherEndsTheHostNorLingers: a host dies of the
// fault this looks for, so the test beside it watches from outside.
TEST(ChildProcess, HelperThatClosedItsCommands)
{
    if (std::getenv("ALVERIQ_CLOSED_COMMANDS_CHILD") == nullptr)
        GTEST_SKIP() << "only runs as a child of AHelperThatClosedItsCommandsNeitherEndsTheHostNorLingers";

    // The helper closes its end of the commands (as one does that is going), says so with a frame
    // and stays, its messages still open (not its error output: this test's parent reads that).
    auto* helper = onUi([] { return new HelperProcess(); });
    std::atomic<bool> said{false}, exited{false};
    ASSERT_TRUE(onUi(
                    [&]
                    {
                        helper->onFrame = [&said](const juce::String&) { said = true; };
                        helper->onExit = [&exited] { exited = true; };
                        return helper->start(
                            "/bin/sh", {"-c", "exec 3<&- 2>/dev/null; printf '\\0\\0\\0\\2{}' >&4; exec sleep 30"});
                    })
                    .isEmpty());
    ASSERT_TRUE(waitUntil([&said] { return said.load(); }, 10000));

    onUi([helper] { helper->send("{\"op\":\"load\",\"url\":\"alveriq://app/\"}"); });
    // It can be told nothing more: it is ended, and the editor hears of it as of any helper's end.
    EXPECT_TRUE(waitUntil([&exited] { return exited.load(); }, 5000));
    onUi([helper] { delete helper; });
}

TEST(HelperProcess, AHelperThatClosedItsCommandsNeitherEndsTheHostNorLingers)
{
    const auto child = runChildTest("ALVERIQ_CLOSED_COMMANDS_CHILD", "HelperThatClosedItsCommands");
    EXPECT_EQ(child.status, 0) << "the host did not survive: " << child.output;
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output;
}

// Runs as a child of AHelperStillEndingWhenTheProgramEndsIsKilledAndReaped: it closes a helper that
// ignores its closed pipes and ends at once, well within the helper's grace.
TEST(ChildProcess, ProgramEndsWhileAHelperIsEnding)
{
    if (std::getenv("ALVERIQ_ENDING_CHILD") == nullptr)
        GTEST_SKIP() << "only runs as a child of AHelperStillEndingWhenTheProgramEndsIsKilledAndReaped";

    auto* helper = onUi([] { return new HelperProcess(); });
    ASSERT_TRUE(onUi([helper] { return helper->start("/bin/sh", {"-c", "exec sleep 30 2>/dev/null"}); }).isEmpty());
    std::printf("helper %d\n", (int) onUi([helper] { return helper->getPid(); }));
    std::fflush(stdout);
    onUi([helper] { delete helper; });
}

TEST(HelperProcess, AHelperStillEndingWhenTheProgramEndsIsKilledAndReaped)
{
    // As at the unloading of a plug-in: the code that started the helper goes, and so does the helper.
    const auto child = runChildTest("ALVERIQ_ENDING_CHILD", "ProgramEndsWhileAHelperIsEnding");
    EXPECT_EQ(child.status, 0) << "the program did not end cleanly: " << child.output;
    ASSERT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output;
    const int pid = child.output.fromFirstOccurrenceOf("helper ", false, false).getIntValue();
    ASSERT_GT(pid, 0) << child.output;
    EXPECT_TRUE(processGone(pid)) << "the helper outlived the program that started it";
}

// Runs inside a PID namespace of its own (see the test below), where it can choose PIDs.
TEST(ChildProcess, HelperPidReusedAfterTheHostReapedIt)
{
    if (std::getenv("ALVERIQ_PID_REUSE_CHILD") == nullptr)
        GTEST_SKIP() << "only runs as a child of AReusedPidIsNeverSignalled";

    // The helper exits at once; its background child keeps the pipes open, so nothing notices.
    auto* helper = onUi([] { return new HelperProcess(); });
    ASSERT_TRUE(onUi([helper] { return helper->start("/bin/sh", {"-c", "sleep 1000 & exit 0"}); }).isEmpty());
    const pid_t pid = onUi([helper] { return helper->getPid(); });
    ASSERT_GT(pid, 1);

    // The host reaps it (a SIGCHLD handler that waits for any child), and the system hands its
    // PID to a new process of the host's.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    {
        std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
        lastPid << (pid - 1);
    }
    const pid_t decoy = ::fork();
    if (decoy == 0)
    {
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(decoy, pid) << "the PID was not handed on";

    onUi([helper] { delete helper; });
    std::this_thread::sleep_for(std::chrono::milliseconds(HelperReaper::kGraceMs + 500));

    EXPECT_EQ(::waitpid(decoy, &status, WNOHANG), 0) << "the process now holding the PID was killed";
    ::kill(decoy, SIGKILL);
    ::waitpid(decoy, &status, 0);
}

TEST(HelperProcess, AReusedPidIsNeverSignalled)
{
    // A user and PID namespace of our own lets the child choose which PID its next process gets.
    const auto child = runChildTest("ALVERIQ_PID_REUSE_CHILD", "HelperPidReusedAfterTheHostReapedIt",
                                    {"unshare", "--user", "--map-root-user", "--pid", "--fork"});
    if (child.output.contains("unshare:"))
        GTEST_SKIP() << "this machine allows no namespaces of our own: " << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_TRUE(child.output.contains("[  PASSED  ] 1 test")) << child.output;
}
} // namespace

int main(int argc, char** argv)
{
    return tarvex::test::runTestsBesideTheMessageLoop(argc, argv, "helper_process_tests", false);
}

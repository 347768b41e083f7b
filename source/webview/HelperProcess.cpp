#include "HelperProcess.h"

#include "HelperProtocol.h"
#include "HelperReaper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tarvex::webview
{
namespace
{
namespace proto = protocol;

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The child's ends of the pipes are moved above the numbers they get in the child, so
// that no dup2 in the spawn can overwrite another or land on itself.
int liftAbove(int fd, int floor)
{
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    ::close(fd);
    return lifted;
}
} // namespace

HelperProcess::~HelperProcess()
{
    stop();
    // Only after stop() has joined the I/O thread can nothing trigger another update behind this
    // call.
    cancelPendingUpdate();
}

juce::String HelperProcess::start(const std::string& program, const std::vector<std::string>& arguments)
{
    // stopping is never cleared, so an object that was stopped cannot be started again.
    if (child != nullptr || stopping)
        return "already started";

    int commands[2], messages[2], wakePipe[2];
    if (::pipe2(commands, O_CLOEXEC) != 0)
        return "no pipe";
    if (::pipe2(messages, O_CLOEXEC) != 0)
    {
        ::close(commands[0]);
        ::close(commands[1]);
        return "no pipe";
    }
    // Non-blocking at both ends: wake() must not block on a full pipe, and the drain loop in run()
    // ends when the pipe is empty.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        for (int fd : {commands[0], commands[1], messages[0], messages[1]})
            ::close(fd);
        return "no pipe";
    }

    int childRead = liftAbove(commands[0], 10);
    int childWrite = liftAbove(messages[1], 10);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so these two ends survive the exec while
    // the lifted originals close.
    posix_spawn_file_actions_adddup2(&actions, childRead, proto::kCommandFd);
    posix_spawn_file_actions_adddup2(&actions, childWrite, proto::kMessageFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The host's own files and sockets stay with the host.
    posix_spawn_file_actions_addclosefrom_np(&actions, proto::kMessageFd + 1);
#endif

    // A host may block or ignore signals; the helper starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn would ignore the mask and the signal set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    // The pointers lead into argStorage, which must be complete before this and must outlive the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t spawned = -1;
    const int result = ::posix_spawn(&spawned, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(childRead);
    // The host must not keep the child's ends: with its own copy of the write end open, it would
    // never read an end of file when the helper exits.
    closeFd(childWrite);

    if (result != 0)
    {
        for (int fd : {commands[1], messages[0], wakePipe[0], wakePipe[1]})
            ::close(fd);
        return "its helper program could not start";
    }

    child = std::make_unique<HelperChild>(spawned);
    toHelper = commands[1];
    fromHelper = messages[0];
    wakeRead = wakePipe[0];
    wakeWrite = wakePipe[1];
    ::fcntl(toHelper, F_SETFL, ::fcntl(toHelper, F_GETFL) | O_NONBLOCK);
    // Started last, since run() uses child and the descriptors without taking the lock.
    io = std::thread([this] { run(); });
    return {};
}

void HelperProcess::send(const juce::String& json)
{
    const std::string text = json.toStdString();
    if (child == nullptr || text.size() > proto::kMaxFrameBytes)
        return;

    unsigned char header[4];
    proto::writeFrameLength(static_cast<std::uint32_t>(text.size()), header);
    std::string frame(reinterpret_cast<const char*>(header), 4);
    frame += text;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (exited || stuck)
            return;
        // Headers count too: of four frames with 16 MiB of text each, queued while none is taken
        // for writing, the fourth would make 64 MiB + 16 bytes and sets stuck instead.
        if (queuedBytes + frame.size() > kMaxQueuedBytes)
        {
            stuck = true; // it has stopped reading: the I/O thread ends it
        }
        else
        {
            queuedBytes += frame.size();
            outbox.push_back(std::move(frame));
        }
    }
    wake();
}

void HelperProcess::wake()
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeWrite, &byte, 1); // a full pipe is awake already
}

void HelperProcess::run()
{
    input.clear();
    writing.clear();
    written = 0;
    canWrite = true;
    blockPipeSignal();
    while (! stopping && ! stuck)
    {
        Ready ready;
        if (! waitUntilReady(ready))
            break;
        if (stopping || stuck)
            break;
        if (ready.woken)
            drainWakePipe();
        if (ready.writable)
            writeQueuedFrames();
        if (ready.readable && ! readFrames())
            break;
    }
    endRun();
}

void HelperProcess::blockPipeSignal()
{
    // Writing to a helper that has closed its end raises SIGPIPE, which ends a host that does not
    // ignore it. Blocked on this thread, it waits here unseen and goes with the thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

bool HelperProcess::waitUntilReady(Ready& ready)
{
    bool wantWrite = false, wantRead = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        wantWrite = canWrite && (written < writing.size() || ! outbox.empty());
        // A full inbox waits for the message thread, which wakes this thread once it has taken some.
        wantRead = inboxBytes < kMaxInboxBytes;
    }
    pollfd fds[3] = {
        {wantRead ? fromHelper : -1, POLLIN, 0}, {wakeRead, POLLIN, 0}, {wantWrite ? toHelper : -1, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0)
        return errno == EINTR; // a signal: nothing is ready, look again
    ready.readable = fds[0].revents != 0;
    ready.woken = fds[1].revents != 0;
    ready.writable = fds[2].revents != 0;
    return true;
}

void HelperProcess::drainWakePipe()
{
    char drain[64];
    while (::read(wakeRead, drain, sizeof drain) > 0)
    {
    }
}

void HelperProcess::writeQueuedFrames()
{
    for (;;)
    {
        if (written == writing.size())
        {
            std::lock_guard<std::mutex> hold(lock);
            if (outbox.empty())
                break;
            writing = std::move(outbox.front());
            outbox.pop_front();
            queuedBytes -= writing.size();
            written = 0;
        }
        const ssize_t n = ::write(toHelper, writing.data() + written, writing.size() - written);
        if (n > 0)
        {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
        {
            // It closed its commands: it is going, or can be told nothing more. Ended, its end of
            // file follows the frames it has written.
            canWrite = false;
            child->kill();
        }
        break;
    }
}

bool HelperProcess::readFrames()
{
    char buffer[65536];
    const ssize_t n = ::read(fromHelper, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false; // the helper has exited

    input.append(buffer, static_cast<std::size_t>(n));
    if (! deliverWholeFrames())
    {
        stuck = true; // a helper that breaks the framing cannot be understood any more
        return false;
    }
    return true;
}

bool HelperProcess::deliverWholeFrames()
{
    std::size_t offset = 0;
    bool broken = false, delivered = false;
    while (input.size() - offset >= 4)
    {
        const auto length = proto::readFrameLength(reinterpret_cast<const unsigned char*>(input.data() + offset));
        if (length > proto::kMaxFrameBytes)
        {
            broken = true;
            break;
        }
        if (input.size() - offset - 4 < length)
            break;
        std::string frame(input, offset + 4, length);
        offset += 4 + length;
        std::lock_guard<std::mutex> hold(lock);
        inboxBytes += frame.size();
        inbox.push_back(std::move(frame));
        delivered = true;
    }
    input.erase(0, offset);
    if (delivered)
        triggerAsyncUpdate();
    return ! broken;
}

void HelperProcess::endRun()
{
    if (stopping)
        return; // stop() finishes the job

    if (stuck)
        child->kill();
    {
        std::lock_guard<std::mutex> hold(lock);
        exited = true;
    }
    triggerAsyncUpdate();
}

void HelperProcess::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping.exchange(true))
        return;

    if (io.joinable())
    {
        wake();
        io.join();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        exited = true;
        // An update that is already pending then finds no exit to report, and onExit stays silent.
        exitReported = true;
        outbox.clear();
        queuedBytes = 0;
        inbox.clear();
        inboxBytes = 0;
    }

    // With both pipes closed the helper sees its end of file, or fails its next write, and
    // exits; the reaper sees to it without keeping the host waiting.
    closeFd(toHelper);
    closeFd(fromHelper);
    closeFd(wakeRead);
    closeFd(wakeWrite);
    if (child != nullptr)
        HelperReaper::adopt(std::move(*child));
    child.reset();
}

void HelperProcess::handleAsyncUpdate()
{
    std::vector<std::string> frames;
    bool reportExit = false, wasFull = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Noted before frames are taken: the I/O thread may be sleeping without watching
        // fromHelper, and needs the wake to look at inboxBytes again.
        wasFull = inboxBytes >= kMaxInboxBytes;
        while (! inbox.empty() && frames.size() < kFramesPerDelivery)
        {
            inboxBytes -= inbox.front().size();
            frames.push_back(std::move(inbox.front()));
            inbox.pop_front();
        }
        // The rest waits for the next turn, behind whatever the host has queued meanwhile.
        if (! inbox.empty())
            triggerAsyncUpdate();
        // The exit waits for an empty inbox: with 200 frames left, three turns deliver 64 each,
        // and the fourth delivers 8 and then reports it.
        reportExit = exited && inbox.empty() && ! exitReported;
        if (reportExit)
            exitReported = true;
    }
    if (wasFull)
        wake();

    for (const auto& frame : frames)
    {
        // onFrame may have called stop(); the frames already taken are then dropped.
        if (stopping)
            return;
        if (onFrame)
            onFrame(juce::String::fromUTF8(frame.data(), static_cast<int>(frame.size())));
    }
    if (reportExit && ! stopping)
    {
        // Handed over before onExit runs, so a send() from there finds no child and returns.
        HelperReaper::adopt(std::move(*child));
        child.reset();
        if (onExit)
            onExit();
    }
}

} // namespace tarvex::webview

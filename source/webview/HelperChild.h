#pragma once

#include <sys/types.h>

namespace tarvex::webview
{

/** A started helper program, held by a process file descriptor (pidfd) where the system has one.

    A host may reap children that are not its own (a SIGCHLD handler that waits for any child, or
    SIGCHLD ignored), and the system may then give the freed PID to a new process. Signals and waits
    go through the pidfd, so they reach this process or nothing, never whoever has the number now.
    Without pidfds (kernels before 5.3) the PID is used, and signalled only while it is still an
    unreaped child of ours. */
class HelperChild
{
public:
    explicit HelperChild(pid_t pid);
    ~HelperChild();
    HelperChild(HelperChild&& other) noexcept;
    HelperChild& operator=(HelperChild&& other) noexcept;
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;

    pid_t getPid() const { return pid; }

    /** Reaps it if it has ended; true once it is gone (also when someone else reaped it). Never waits. */
    bool hasEnded();

    /** SIGKILL, to this process only. */
    void kill() const;

private:
    pid_t pid = -1;
    int pidfd = -1;
    bool ended = false;
};

} // namespace tarvex::webview

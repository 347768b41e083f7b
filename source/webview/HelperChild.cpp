#include "HelperChild.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tarvex::webview
{
namespace
{
// Called through syscall(): Debian 12's <sys/pidfd.h> declares these without C linkage.
int pidfdOpen(pid_t pid)
{
    return (int) ::syscall(SYS_pidfd_open, pid, 0);
}
} // namespace

HelperChild::HelperChild(pid_t p) : pid(p), pidfd(pidfdOpen(p))
{
    // The child cannot have been reaped yet unless the host reaps children it does not own; then
    // the PID may already name another process, which a pidfd must not stand for.
    if (pidfd >= 0)
    {
        siginfo_t info{};
        // WNOWAIT makes this only a look: a child that has already ended stays for hasEnded() to
        // reap.
        if (::waitid(P_PIDFD, (id_t) pidfd, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
            ended = true;
    }
}

HelperChild::~HelperChild()
{
    if (pidfd >= 0)
        ::close(pidfd);
}

// The source keeps no descriptor and counts as ended, so destroying or killing it does nothing.
HelperChild::HelperChild(HelperChild&& other) noexcept
    : pid(std::exchange(other.pid, -1)), pidfd(std::exchange(other.pidfd, -1)), ended(std::exchange(other.ended, true))
{
}

HelperChild& HelperChild::operator=(HelperChild&& other) noexcept
{
    if (this != &other)
    {
        if (pidfd >= 0)
            ::close(pidfd);
        pid = std::exchange(other.pid, -1);
        pidfd = std::exchange(other.pidfd, -1);
        ended = std::exchange(other.ended, true);
    }
    return *this;
}

bool HelperChild::hasEnded()
{
    if (ended || pid <= 0)
        return true;

    // A child that still runs also gives result 0 under WNOHANG; only the zeroed si_pid tells it
    // from one just reaped.
    siginfo_t info{};
    const int result = pidfd >= 0 ? ::waitid(P_PIDFD, (id_t) pidfd, &info, WEXITED | WNOHANG)
                                  : ::waitid(P_PID, (id_t) pid, &info, WEXITED | WNOHANG);
    // ECHILD: someone else reaped it.
    ended = (result == 0 && info.si_pid != 0) || (result != 0 && errno == ECHILD);
    return ended;
}

void HelperChild::kill() const
{
    if (ended || pid <= 0)
        return;
    if (pidfd >= 0)
    {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        return;
    }
    // This look must not reap, or the PID would be free for another process before the signal goes
    // out.
    siginfo_t info{};
    if (::waitid(P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        ::kill(pid, SIGKILL);
}

} // namespace tarvex::webview

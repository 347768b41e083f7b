#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Process bookkeeping through /proc for the end-to-end tests: who is whose child, and who has ended.
namespace tarvex::test
{
/** A file of /proc/<pid>, empty once the process has gone (also while it is being read: a plain
    read, for the stream library throws when a read fails with ESRCH). */
inline std::string readProcFile(int pid, const char* name)
{
    std::string text;
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

inline std::optional<std::pair<char, int>> stateAndParent(int pid)
{
    const auto text = readProcFile(pid, "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return std::make_pair(state, parent);
}

inline std::vector<int> descendantsOf(int root)
{
    // Maps parent to child; a process that ends before its stat file is read is left out.
    std::multimap<int, int> children;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
        if (const int pid = entry.getFileName().getIntValue(); pid > 0)
            if (const auto sp = stateAndParent(pid))
                children.emplace(sp->second, pid);

    // The root is only queued, so the result leaves it out.
    std::vector<int> found, queue{root};
    while (! queue.empty())
    {
        const int parent = queue.back();
        queue.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it)
        {
            found.push_back(it->second);
            queue.push_back(it->second);
        }
    }
    return found;
}

/** The process's name as the system keeps it (at most 15 characters), empty once it is gone. */
inline std::string processName(int pid)
{
    const auto text = readProcFile(pid, "comm");
    return text.substr(0, text.find('\n'));
}

/** The processes whose parent is `parent`, whatever their state. */
inline std::vector<int> childrenOf(int parent)
{
    std::vector<int> found;
    for (const auto& entry : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
        if (const int pid = entry.getFileName().getIntValue(); pid > 0)
            if (const auto sp = stateAndParent(pid); sp.has_value() && sp->second == parent)
                found.push_back(pid);
    return found;
}

/** The children of `parent` that are not among `known`. */
inline std::vector<int> childrenBesides(int parent, const std::vector<int>& known)
{
    auto children = childrenOf(parent);
    std::erase_if(children, [&known](int pid) { return std::find(known.begin(), known.end(), pid) != known.end(); });
    return children;
}

/** The children of `parent` that have ended and that it has not waited for. */
inline std::vector<int> zombieChildrenOf(int parent)
{
    std::vector<int> zombies;
    for (const int pid : childrenOf(parent))
        if (const auto sp = stateAndParent(pid); sp.has_value() && sp->first == 'Z')
            zombies.push_back(pid);
    return zombies;
}

// A zombie has ended; only whoever adopted it has yet to reap it.
inline bool processGone(int pid)
{
    const auto sp = stateAndParent(pid);
    return ! sp.has_value() || sp->first == 'Z' || sp->first == 'X';
}
} // namespace tarvex::test

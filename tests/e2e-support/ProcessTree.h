/*
 * Parses a process's stat file under /proc for its state and parent, then uses that to walk the
 * tree below a process or tell whether one has ended. Each call reads /proc afresh, so the answer
 * is a snapshot.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Process bookkeeping through /proc for the end-to-end tests: who is whose child, and who has ended.
namespace tarvex::test
{
inline std::optional<std::pair<char, int>> stateAndParent(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "7 (a) b) S 1" gives 'S' and 1.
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

// A zombie has ended; only whoever adopted it has yet to reap it.
inline bool processGone(int pid)
{
    const auto sp = stateAndParent(pid);
    return ! sp.has_value() || sp->first == 'Z' || sp->first == 'X';
}
} // namespace tarvex::test

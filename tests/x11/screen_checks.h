// What the screen tests wait for and how they read times: the number's showings as a watcher
// of its rectangle saw them, and the sanitizers' options handed on to a trainer.
#pragma once

#include "region_watcher.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Polling with a pause between polls keeps parallel test runs from starving each other.
inline constexpr auto kPollPause = 500us;
inline constexpr auto kLongWait = 60s;

inline double Milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// At least that many showings, the last of them over.
inline auto HasShowings(int count)
{
    return [count](const std::vector<StateChange>& changes) {
        return CountEntries(changes, kDrawn) >= count && changes.back().state == kBlank;
    };
}

inline bool HasShowingsStarted(const std::vector<StateChange>& changes)
{
    return CountEntries(changes, kDrawn) >= 1;
}

// The sanitizers' options as inherited, with more of them.
inline std::string SanitizerOptions(const char* more)
{
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return std::string(inherited ? inherited : "") + ':' + more;
}

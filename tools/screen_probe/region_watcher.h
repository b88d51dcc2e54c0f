// Watches a rectangle of the screen from a thread of its own, polling the X server as fast as it
// answers, and logs each change of what the rectangle shows with a steady-clock timestamp.
#pragma once

#include "screen.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// What a rectangle shows, as a classifier names it.
using RegionState = int;

// The classifier of a text label's rectangle: blank (background only) or something drawn on it.
constexpr RegionState kBlank = 0;
constexpr RegionState kDrawn = 1;
RegionState BlankOrDrawn(const Frame& frame);

struct StateChange {
    // The middle of the poll that first saw the new state.
    SteadyClock::time_point time;
    RegionState state;
    // How far off that time can be: the change happened between the start of the poll before
    // and the end of this one.
    std::chrono::nanoseconds uncertainty{0};
};

// The lengths of the periods spent in a state that both began and ended while being watched.
std::vector<std::chrono::nanoseconds> Periods(const std::vector<StateChange>& changes,
                                              RegionState state);
int CountEntries(const std::vector<StateChange>& changes, RegionState state);

class RegionWatcher {
public:
    using Classifier = std::function<RegionState(const Frame&)>;

    // Without a pause it polls back to back, the finest resolution; a pause between polls
    // spares the processor on a busy machine.
    RegionWatcher(const std::string& display, ScreenRect rect, Classifier classify = BlankOrDrawn,
                  std::chrono::microseconds pause = std::chrono::microseconds(0));
    ~RegionWatcher();
    RegionWatcher(const RegionWatcher&) = delete;
    RegionWatcher& operator=(const RegionWatcher&) = delete;

    // Every change so far; the first entry is the state first seen.
    std::vector<StateChange> Changes() const;
    // Waits until the condition holds for the changes so far; false after the timeout.
    bool WaitUntil(const std::function<bool(const std::vector<StateChange>&)>& condition,
                   std::chrono::milliseconds timeout) const;
    // The longest time one poll took so far: how far off a change's timestamp can be.
    std::chrono::nanoseconds LongestPoll() const;
    long long Polls() const { return polls_; }

    void Stop();

private:
    void Watch();

    Screen screen_;
    ScreenRect rect_;
    Classifier classify_;
    std::chrono::microseconds pause_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> polls_{0};
    std::atomic<long long> longestPoll_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<StateChange> changes_;
    std::thread thread_;
};

// Watching a rectangle of the screen.
#include "region_watcher.h"

#include <utility>

// A background thread grabs a rectangle of the screen over and over, classifies a frame when its
// pixels differ from the last one, and records an entry when the state differs too. Neighbouring
// entries therefore differ in state, and the first is what was there at the start. Readers copy
// the list or wait on it under the mutex the thread appends under; the free functions work on such
// a copy.
RegionState BlankOrDrawn(const Frame& frame)
{
    return frame.Uniform() ? kBlank : kDrawn;
}

// Skips the first entry, whose start was not seen, and the last, whose end was not. With drawn at
// 10 ms, blank at 30 and drawn at 35 after an initial blank, drawn gives 20 ms and blank 5;
// CountEntries gives drawn 2.
std::vector<std::chrono::nanoseconds> Periods(const std::vector<StateChange>& changes,
                                              RegionState state)
{
    std::vector<std::chrono::nanoseconds> periods;
    for (size_t i = 1; i + 1 < changes.size(); ++i)
        if (changes[i].state == state)
            periods.push_back(changes[i + 1].time - changes[i].time);
    return periods;
}

int CountEntries(const std::vector<StateChange>& changes, RegionState state)
{
    int count = 0;
    for (size_t i = 1; i < changes.size(); ++i)
        count += changes[i].state == state ? 1 : 0;
    return count;
}

RegionWatcher::RegionWatcher(const std::string& display, ScreenRect rect, Classifier classify,
                             std::chrono::microseconds pause)
    : screen_(display), rect_(rect), classify_(std::move(classify)), pause_(pause)
{
    thread_ = std::thread([this] { Watch(); });
    // Returns once the first state is known, so nothing done afterwards goes unseen.
    WaitUntil([](const auto& changes) { return !changes.empty(); }, std::chrono::seconds(10));
}

RegionWatcher::~RegionWatcher()
{
    Stop();
}

void RegionWatcher::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void RegionWatcher::Watch()
{
    Frame last;
    SteadyClock::time_point lastBefore{};
    for (bool first = true; !stop_; first = false) {
        if (!first && pause_.count() > 0)
            std::this_thread::sleep_for(pause_);
        const auto before = SteadyClock::now();
        const auto previousBefore = std::exchange(lastBefore, before);
        Frame frame = screen_.Grab(rect_);
        const auto after = SteadyClock::now();
        ++polls_;
        longestPoll_ = std::max<long long>(longestPoll_, (after - before).count());
        if (!first && frame == last)
            continue;
        const RegionState state = classify_(frame);
        last = std::move(frame);
        std::lock_guard lock(mutex_);
        if (first || state != changes_.back().state) {
            // The change lies between the start of the previous grab and the end of this one. If
            // those began at 10.0 and 12.0 ms and this one ended at 12.4, the entry says 12.2 with
            // an uncertainty of 2.4.
            changes_.push_back({before + (after - before) / 2, state,
                                first ? std::chrono::nanoseconds(0) : after - previousBefore});
            changed_.notify_all();
        }
    }
}

std::vector<StateChange> RegionWatcher::Changes() const
{
    std::lock_guard lock(mutex_);
    return changes_;
}

// The condition runs with the mutex held, so it must not call Changes() or WaitUntil() on this
// watcher. It is tested at once, then after new entries; false means it still failed at the
// timeout.
bool RegionWatcher::WaitUntil(const std::function<bool(const std::vector<StateChange>&)>& condition,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(changes_); });
}

std::chrono::nanoseconds RegionWatcher::LongestPoll() const
{
    return std::chrono::nanoseconds(longestPoll_.load());
}

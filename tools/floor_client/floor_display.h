// The floor client's two ways to the screen, each doing the best a client of its kind can: a
// native Wayland client (wayland_display.cpp) and an X11 client (x11_display.cpp), and what they
// share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

class FloorDisplay {
public:
    virtual ~FloorDisplay() = default;

    // What to poll between tasks, and what reads and handles whatever came on it; false once the
    // display is gone.
    virtual int Fd() const = 0;
    virtual bool Service() = 0;
    // How this client shows its frames and times them, for the bench's tables.
    virtual std::string Description() const = 0;
    // K showings of D ms, each followed by a pause of D ms; returns the client's own figures.
    virtual std::string RunTask(int shows, int durationMs) = 0;
};

// Nothing, with the reason in `error`, where the display is not there or lacks what is needed.
std::unique_ptr<FloorDisplay> ConnectWayland(std::string& error);
std::unique_ptr<FloorDisplay> ConnectX11(std::string& error);

// A time of the clock, in ns.
std::int64_t ClockNs(int clock);

constexpr std::int64_t kMs = 1000000;

// The median of the values, in ns, or `otherwise` where there are none.
inline std::int64_t MedianOf(std::deque<std::int64_t> values, std::int64_t otherwise)
{
    if (values.empty())
        return otherwise;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps a value among the latest 31.
inline void Remember(std::deque<std::int64_t>& values, std::int64_t value)
{
    values.push_back(value);
    if (values.size() > 31)
        values.pop_front();
}

// Measuring a display path's frames from its screen.
#include "frame_meter.h"

#include "region_watcher.h"
#include "screen.h"
#include "showing_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kSize = 32;
// Below this the screen follows the window's changes one by one, frames or not.
constexpr double kShortestFrameMs = 4.0;

std::uint32_t ColourOf(int step)
{
    // Neighbouring steps differ in every channel.
    return static_cast<std::uint32_t>(step * 0x3F1F8F + 0x204060) & 0xFFFFFFu;
}

// How many of the intervals lie within a fifth of a frame of a whole number of frames.
double OnGrid(const std::vector<double>& intervals, double frame)
{
    int onGrid = 0;
    for (const double interval : intervals) {
        const double frames = interval / frame;
        onGrid += frames > 0.5 && std::abs(frames - std::round(frames)) < 0.2 ? 1 : 0;
    }
    return intervals.empty() ? 0
                             : static_cast<double>(onGrid) / static_cast<double>(intervals.size());
}

// The times between the changes the screen shows in the rectangle while the step runs again
// and again for the duration, in ms.
std::vector<double> WatchIntervals(const DesktopSession& desktop, const ScreenRect& rect,
                                   std::chrono::milliseconds duration,
                                   const std::function<void()>& step)
{
    RegionWatcher watcher(desktop.ScreenDisplay(), rect, [](const Frame& frame) {
        return frame.pixels.empty() ? RegionState{-1} : static_cast<RegionState>(frame.pixels[0]);
    });
    for (const auto end = SteadyClock::now() + duration; SteadyClock::now() < end;)
        step();
    watcher.Stop();
    const auto changes = watcher.Changes();
    std::vector<double> intervals;
    for (size_t i = 2; i < changes.size(); ++i)
        intervals.push_back(
            std::chrono::duration<double, std::milli>(changes[i].time - changes[i - 1].time)
                .count());
    return intervals;
}

std::string Format(const char* format, double value)
{
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

FrameMeasurement MeasureFrames(const DesktopSession& desktop, std::chrono::milliseconds duration)
{
    FrameMeasurement result;
    Screen helper(desktop.HelperDisplay());
    xcb_connection_t* connection = helper.Connection();
    const ScreenRect root = helper.Bounds();
    // In a corner, clear of the trainer's window; on weston's output its X position is where it
    // shows, since the output lies at the top left of the server's screen.
    const ScreenRect place{root.width - kSize - 16, root.height - kSize - 16, kSize, kSize};
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {ColourOf(0), 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, helper.Root(),
                      static_cast<std::int16_t>(place.x), static_cast<std::int16_t>(place.y), kSize,
                      kSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);
    helper.Sync();

    const auto paint = [&](int step) {
        const std::uint32_t colour = ColourOf(step);
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, kSize, kSize};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &all);
        helper.Sync();
    };
    const ScreenRect probe{place.x + kSize / 2 - 4, place.y + kSize / 2 - 4, 8, 8};
    Screen screen(desktop.ScreenDisplay());
    bool seen = false;
    // Weston's window manager for X clients may still be starting.
    for (const auto deadline = SteadyClock::now() + 20s; !seen && SteadyClock::now() < deadline;) {
        paint(0);
        const Frame frame = screen.Grab(probe);
        seen = frame.Uniform() && !frame.pixels.empty() && frame.pixels[0] == ColourOf(0);
        std::this_thread::sleep_for(20ms);
    }
    if (!seen) {
        result.note = "the measuring window did not show on the screen";
    } else {
        // Changes as fast as the screen takes them: the shortest time between two.
        int step = 0;
        const auto busy = WatchIntervals(desktop, probe, duration, [&] {
            paint(++step);
            std::this_thread::sleep_for(1ms);
        });
        result.changes = static_cast<int>(busy.size());
        result.medianIntervalMs = Median(busy);
        const double frame = result.medianIntervalMs;
        if (busy.size() < 20) {
            result.note = "too few changes reached the screen";
        } else if (frame < kShortestFrameMs) {
            result.note = "the screen follows each change";
        } else if (OnGrid(busy, frame) < 0.9) {
            result.note = "the screen changes at uneven times";
        } else {
            // Changes now and then, at uneven times: a screen that presents whole frames still
            // shows them a whole number of frames apart; one that shows a change at once when
            // it is idle follows their times.
            std::uint32_t random = 12345;
            const auto sparse = WatchIntervals(desktop, probe, duration, [&] {
                random = random * 1103515245u + 12345u;
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<int>(1.5 * frame * 1000) + static_cast<int>(random >> 16) % 20000));
                paint(++step);
            });
            if (sparse.size() >= 20 && OnGrid(sparse, frame) >= 0.85) {
                double sum = 0;
                int single = 0;
                for (const double interval : busy)
                    if (std::abs(interval / frame - 1) < 0.2) {
                        sum += interval;
                        ++single;
                    }
                result.frameMs = sum / single;
            } else {
                result.note = Format("frames of %.2f ms when busy, but a change after a pause "
                                     "shows at once",
                                     frame);
            }
        }
    }
    xcb_free_gc(connection, gc);
    xcb_destroy_window(connection, window);
    helper.Sync();
    return result;
}

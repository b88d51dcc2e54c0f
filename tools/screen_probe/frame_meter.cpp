// Measuring a display path's frames from its screen.
#include "frame_meter.h"

#include "region_watcher.h"
#include "screen.h"

#include <algorithm>
#include <cmath>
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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
        RegionWatcher watcher(desktop.ScreenDisplay(), probe, [](const Frame& frame) {
            return frame.pixels.empty() ? RegionState{-1}
                                        : static_cast<RegionState>(frame.pixels[0]);
        });
        const auto end = SteadyClock::now() + duration;
        for (int step = 1; SteadyClock::now() < end; ++step) {
            paint(step);
            std::this_thread::sleep_for(1ms);
        }
        watcher.Stop();
        const auto changes = watcher.Changes();
        std::vector<double> intervals;
        for (size_t i = 2; i < changes.size(); ++i)
            intervals.push_back(
                std::chrono::duration<double, std::milli>(changes[i].time - changes[i - 1].time)
                    .count());
        result.changes = static_cast<int>(changes.size());
        result.medianIntervalMs = Median(intervals);
        if (intervals.size() < 20) {
            result.note = "too few changes reached the screen";
        } else if (result.medianIntervalMs < kShortestFrameMs) {
            result.note = "the screen follows each change";
        } else {
            // Whole frames: nearly every interval is one frame long, or a few.
            const double frame = result.medianIntervalMs;
            double sum = 0;
            int single = 0;
            int onGrid = 0;
            for (const double interval : intervals) {
                const double frames = interval / frame;
                if (std::abs(frames - std::round(frames)) < 0.2 && frames > 0.5)
                    ++onGrid;
                if (std::abs(frames - 1) < 0.2) {
                    sum += interval;
                    ++single;
                }
            }
            if (onGrid * 10 >= static_cast<int>(intervals.size()) * 9)
                result.frameMs = sum / single;
            else
                result.note = "the screen changes at uneven times";
        }
    }
    xcb_free_gc(connection, gc);
    xcb_destroy_window(connection, window);
    helper.Sync();
    return result;
}

// Whether a display path's screen presents whole frames, and how long they are: a small window
// that changes colour every millisecond or two, watched on the screen, then now and then at
// uneven times. A path that presents whole frames shows the changes a whole number of frames
// apart both times; a bare X server shows nearly every change as it comes, and a compositor
// that shows a change at once when it has been idle shows the uneven times as they were.
#pragma once

#include "display_path.h"

#include <chrono>
#include <optional>
#include <string>

struct FrameMeasurement {
    // The frame length, where the screen changed in steps of one.
    std::optional<double> frameMs;
    // The median time between two changes seen on the screen while the window changed all the
    // time, and how many there were.
    double medianIntervalMs = 0;
    int changes = 0;
    // Why there is no frame length, when there is none.
    std::string note;
};

FrameMeasurement MeasureFrames(const DesktopSession& desktop,
                               std::chrono::milliseconds duration = std::chrono::seconds(2));

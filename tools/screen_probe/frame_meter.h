// How often a display path's screen can change: a small window that changes colour every
// millisecond or two, watched on the screen. A path that presents whole frames shows it one
// frame apart (or a few); a bare X server shows nearly every change.
#pragma once

#include "display_path.h"

#include <chrono>
#include <optional>
#include <string>

struct FrameMeasurement {
    // The frame length, where the screen changed in steps of one.
    std::optional<double> frameMs;
    // The median time between two changes seen on the screen, and how many there were.
    double medianIntervalMs = 0;
    int changes = 0;
    // Why there is no frame length, when there is none.
    std::string note;
};

FrameMeasurement MeasureFrames(const DesktopSession& desktop,
                               std::chrono::milliseconds duration = std::chrono::seconds(2));

// What the program needs of the display server beyond Qt's widgets: waiting for it, and the
// timing of the frames sent to it.
#pragma once

#include <chrono>

using FrameClock = std::chrono::steady_clock;

// Waits until the display server has carried out every request sent so far, so that what was
// painted is on the screen. Does nothing on platforms without a display server.
void SyncWithDisplay();

// A frame: painting that was sent to the display server and waited for. Noting when each began
// and when it was on the screen tells how long the next one will take to get there.
void NoteFrame(FrameClock::time_point started, FrameClock::time_point onScreen);

struct FrameTiming {
    // When the last frame was on the screen; the clock's epoch before the first one.
    FrameClock::time_point lastOnScreen{};
    // How long a frame takes from the start of its painting to the screen: the median of the
    // last few frames.
    FrameClock::duration expectedTime{};
};
FrameTiming RecentFrames();

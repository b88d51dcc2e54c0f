// Waiting on the UI thread.
#include "system.h"

#include "display.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace {

using Clock = FrameClock;

// Below this much time left the wait spins instead of sleeping, as a sleep may overshoot.
constexpr auto kSpinTime = std::chrono::microseconds(1500);
constexpr auto kSlice = std::chrono::milliseconds(1);
// A wait that starts this soon after a frame reached the screen is paced against that frame.
constexpr auto kRightAfterFrame = std::chrono::milliseconds(1);

// When a wait of the given length should end. Right after a frame, the wait is what keeps that
// frame on the screen: it counts from when the frame got there and ends early by the time the
// next frame takes to follow it, so the picture stays up for the time asked for.
Clock::time_point Deadline(std::chrono::milliseconds length)
{
    const auto now = Clock::now();
    const FrameTiming frames = RecentFrames();
    if (now - frames.lastOnScreen > kRightAfterFrame)
        return now + length;
    return frames.lastOnScreen + length - std::min<Clock::duration>(frames.expectedTime, length);
}

} // namespace

void Sleep(int milliseconds)
{
    const auto deadline = Deadline(std::chrono::milliseconds(std::max(milliseconds, 0)));
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const auto left = deadline - Clock::now();
        if (left <= kSpinTime)
            break;
        std::this_thread::sleep_for(std::min<Clock::duration>(left - kSpinTime, kSlice));
    }
    while (Clock::now() < deadline) {
    }
}

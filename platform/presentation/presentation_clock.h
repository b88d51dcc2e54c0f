// The presentation clock: when what a window painted was really on the screen, as the display
// path between the program and the screen reports it, and when the next change may go.
//
//   click → handler changes controls → TForm::Refresh
//         → PresentationClock::Commit: paints what is out of date, sends it to the display
//         → display path (X server, compositing manager, Wayland compositor) → screen
//         → the path reports the frame latched, shown or discarded
//   handler → Sleep(D) → PresentationClock::Wait(D): right after a commit, returns when the
//         change after that frame is released (frame_model.h states the model and its rules)
//
// The display paths (presentation_path.h) each state a profile of what they can tell, chosen by
// ChoosePath from what the display offers; the choice and the account of every showing go to
// the logging category "tsifmig.clock" (clock_log.h).
//
// The clock and all its waits live on the UI thread. While it waits it serves the desktop
// (pings, exposures, the display path's own reports) but holds user input back, which is
// delivered in its order once the handler returns.
#pragma once

#include "frame_model.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

class QWidget;
class PresentationPath;

// A time as a display path has it: on one of the system's clocks (X servers and most compositors
// give CLOCK_MONOTONIC, weston CLOCK_MONOTONIC_RAW). The clock converts it to its own once.
struct PathTime {
    clockid_t clock = CLOCK_MONOTONIC;
    std::chrono::nanoseconds time{};

    static PathTime Now();
    static PathTime Of(PresentationTime time);
    static PathTime MonotonicMicroseconds(std::uint64_t microseconds);
};

class PresentationClock {
public:
    using Clock = std::chrono::steady_clock;

    // The process's clock, on the display path of the platform Qt runs on.
    static PresentationClock& Instance();

    // Paints whatever is out of date in the window and sends it to the display. When this
    // returns, the frame is at the display server; a wait that follows directly is paced
    // against it.
    void Commit(QWidget& window);
    // Painting the window that did not go through Commit (exposures, resizes, the event loop's
    // own updates): some display paths must see every frame begin and end.
    void BeginPaint(QWidget& window);
    void EndPaint(QWidget& window);
    // A window is about to be mapped for the first time.
    void Prepare(QWidget& window);

    // Waits `length`. Right after a commit, the wait keeps that frame on the screen for
    // `length` from when it got there: it returns when the next change must be committed so
    // that it reaches the screen `length` later, or the nearest whole number of frames (at
    // least one) where the screen shows whole frames. Where the path has not reported the frame
    // by then, it counts from when the frame is expected there; a report that comes later only
    // teaches the clock what frames take. Otherwise it waits `length` from now.
    void Wait(std::chrono::nanoseconds length);

    // The display path's events for the frame with that number (and, for a latch or a
    // presentation, every frame before it).
    void Latched(std::uint64_t frame, PathTime at);
    void Shown(std::uint64_t frame, PathTime at, std::chrono::nanoseconds refresh = {},
               std::optional<std::uint64_t> sequence = std::nullopt, bool vsync = false);
    void Discarded(std::uint64_t frame);

    // What the last commit gave, for diagnostics and tests.
    struct LastFrame {
        std::uint64_t number = 0;
        PresentationTime committed{};
        PresentationTime onScreen{};
        bool reported = false;
    };
    LastFrame Last() const;
    std::chrono::nanoseconds FrameLength() const;
    // Drives frames through the given path from now on instead of the one the platform offers.
    void UsePath(std::unique_ptr<PresentationPath> path);

    PresentationClock();
    ~PresentationClock();
    PresentationClock(const PresentationClock&) = delete;
    PresentationClock& operator=(const PresentationClock&) = delete;

private:
    std::uint64_t StartFrame(QWidget& window, bool committed);
    void FinishFrame(QWidget& window, std::uint64_t frame, PresentationTime started, bool committed,
                     bool released = false);
    template <class Left, class Slice>
    void ServeWhile(Left left, Slice slice);
    void Serve(PresentationTime until);
    // Serves the desktop until the change after the last committed frame is released for a
    // showing of `length`, `lead` ahead of its due time.
    void ServeUntilReleased(std::chrono::nanoseconds length, std::chrono::nanoseconds lead);
    // The change after the last committed frame goes now.
    void Release(std::chrono::nanoseconds length);
    PresentationPath& Path();

    std::unique_ptr<PresentationPath> path_;
    std::unique_ptr<FrameModel> model_;
    std::uint64_t frames_ = 0;
    std::uint64_t lastCommitted_ = 0;
    PresentationTime lastCommittedAt_{};
    // On a path that holds frames back: how long the last committed frame is to stay, for the
    // next commit to send its frame when it is released.
    std::optional<std::chrono::nanoseconds> holdFor_;
    bool waitFollowsCommit_ = false;
    bool committing_ = false;
    std::uint64_t paintFrame_ = 0;
    // Whether the next commit is a change a wait released (no frame of the event loop since).
    bool pacedCommit_ = false;
};

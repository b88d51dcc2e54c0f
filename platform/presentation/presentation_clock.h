// The presentation clock: when what a window painted was really on the screen, as the display
// path between the program and the screen reports it, and how long that screen's frames last.
//
// How a change reaches the screen and how long it stays there:
//
//   click → handler changes controls → TForm::Refresh
//         → PresentationClock::Commit: paints what is out of date, sends it to the display
//         → display path (X server, compositing manager, Wayland compositor) → screen
//         → the path reports when the frame was on the screen (Presented)
//   handler → Sleep(D) → PresentationClock::Wait(D): right after a commit, waits for that
//         report, then returns when the next change must be committed to reach the screen D
//         after this one did.
//
// The display paths (presentation_path.h): a Wayland compositor's presentation feedback; on X11,
// a compositing manager's reports of drawn frames (extended frame synchronisation), the screen
// read back under a compositing manager that reports nothing, the Present extension's frame
// events under Xwayland, and the X server itself where nothing lies between (its screen is what
// it holds once it has answered).
//
// The clock and all its waits live on the UI thread. While it waits it serves the desktop
// (pings, exposures, the display path's own reports) but holds user input back, which is
// delivered in its order once the handler returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class QWidget;
class PresentationPath;

using PresentationTime = std::chrono::steady_clock::time_point;

// When the next change must be sent, after a frame that was on the screen at `shown`, for that
// frame to stay there for `length`: on a screen that follows each change (`frame` zero), `length`
// later less what a frame takes to get there (`latency`); on one that shows whole frames of
// `frame`, at the nearest whole number of frames, at least one, and at least half a frame ahead.
PresentationTime NextChangeDue(PresentationTime shown, std::chrono::nanoseconds length,
                               std::chrono::nanoseconds frame, std::chrono::nanoseconds latency);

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
    // least one) where the screen shows whole frames. Otherwise it waits `length` from now.
    void Wait(std::chrono::nanoseconds length);

    // Called by the display path when the frame with that number (and every frame before it)
    // was on the screen; `frameLength` is the screen's refresh period where it is known.
    void Presented(std::uint64_t frame, PresentationTime onScreen,
                   std::chrono::nanoseconds frameLength = {});

    // What the last commit gave, for diagnostics and tests.
    struct LastFrame {
        std::uint64_t number = 0;
        PresentationTime committed{};
        PresentationTime onScreen{};
        bool reported = false;
    };
    LastFrame Last() const { return last_; }
    // Whether the frame being painted is one that Refresh commits.
    bool Committing() const { return committing_; }
    // Drives frames through the given path from now on instead of the one the platform offers.
    void UsePath(std::unique_ptr<PresentationPath> path);

    PresentationClock();
    ~PresentationClock();
    PresentationClock(const PresentationClock&) = delete;
    PresentationClock& operator=(const PresentationClock&) = delete;

private:
    std::uint64_t StartFrame(QWidget& window);
    void FinishFrame(QWidget& window, std::uint64_t frame, PresentationTime started);
    void AwaitPresentation(PresentationTime until);
    void NoteLatency(std::chrono::nanoseconds latency);
    std::chrono::nanoseconds ExpectedLatency() const;
    void Serve(PresentationTime until);
    PresentationPath& Path();

    std::unique_ptr<PresentationPath> path_;
    std::uint64_t frames_ = 0;
    LastFrame last_;
    PresentationTime lastReport_{};
    // When the next committed frame is due on a path that holds frames back.
    PresentationTime releaseAt_{};
    bool waitFollowsCommit_ = false;
    bool committing_ = false;
    std::uint64_t paintFrame_ = 0;
    // The path stopped reporting (the window is not on the screen): frames are not waited for.
    bool silent_ = false;
    std::chrono::nanoseconds frameLength_{};
    // Frames sent and not yet reported, by number, with when they were sent.
    struct InFlight {
        std::uint64_t frame = 0;
        PresentationTime committed{};
        bool byCommit = false;
    };
    static constexpr int kInFlight = 16;
    InFlight inFlight_[kInFlight]{};
    // Send-to-screen times of recent frames.
    static constexpr int kLatenciesKept = 7;
    std::chrono::nanoseconds latencies_[kLatenciesKept]{};
    int latencyCount_ = 0;
    bool warm_ = false;
};

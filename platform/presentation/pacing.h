// The rules of the presentation clock, free of the event loop and of any display: what the display
// path said about the frames sent so far, and from that when the next change is due. The clock
// (presentation_clock.h) feeds it as frames go out and reports come in; tests feed it times of
// their own.
#pragma once

#include <chrono>
#include <cstdint>

using PresentationTime = std::chrono::steady_clock::time_point;

// When the next change must be sent, after a frame that was on the screen at `shown`, for that
// frame to stay there for `length`: on a screen that follows each change (`frame` zero), `length`
// later less what a frame takes to get there (`latency`); on one that shows whole frames of
// `frame`, at the nearest whole number of frames, at least one, ahead by the latency and, where
// `shown` is when a frame began on the screen (`onFrameEdge`), by at least half a frame. Where
// frames take longer than `length`, the change is due before this frame is even shown.
PresentationTime NextChangeDue(PresentationTime shown, std::chrono::nanoseconds length,
                               std::chrono::nanoseconds frame, std::chrono::nanoseconds latency,
                               bool onFrameEdge = true);

// The length of the screen's frames, learnt from when frames were on it where nobody states it.
// A screen that shows whole frames shows changes a whole number of frames apart: once the gaps
// between shown frames differ by whole frames, and the screen moved some of them from how they
// were sent (changes that arrive as sent say nothing of frames, even gaps of 20 and 100 ms), the
// frame is the step between them.
class FrameLengthLearner {
public:
    // A frame sent at `sent` was on the screen; `afterIdle` when it was the first after an idle
    // spell.
    void Shown(PresentationTime onScreen, PresentationTime sent, bool afterIdle = false);
    // Zero while the screen has not shown that it has frames.
    std::chrono::nanoseconds FrameLength() const { return frame_; }

private:
    void Learn();

    static constexpr int kGapsKept = 12;
    std::chrono::nanoseconds gaps_[kGapsKept]{};
    bool moved_[kGapsKept]{};
    int gapCount_ = 0;
    PresentationTime last_{};
    PresentationTime lastSent_{};
    bool lastAfterIdle_ = false;
    std::chrono::nanoseconds frame_{};
};

// What a display path says of a frame.
enum class Report {
    // The frame was on the screen then.
    kShown,
    // The compositor drew the frame then; the screen shows it later, by an offset learnt from
    // frames that were reported both ways, or else as soon as the compositor drew it.
    kDrawn,
    // The compositor replaced the frame with a later one before showing it.
    kDiscarded,
    // The compositor took the frame for one of its own (a Wayland frame callback): it will show
    // it, and not replace it with a later one.
    kTaken,
};

class Pacing {
public:
    // Whether the path reports frames after they were sent (otherwise a frame is on the screen
    // when sending it returned) and whether it holds a painted frame back until it is sent.
    Pacing(bool reports, bool holdsFrames);

    // Frame `frame` went to the display at `at`; `committed` when Refresh sent it, not the event
    // loop's own painting.
    void Sent(std::uint64_t frame, PresentationTime at, bool committed);
    // The display path's report for a frame and every frame before it; `frameLength` is the
    // screen's refresh period where the path states it.
    void Reported(std::uint64_t frame, PresentationTime at, Report report,
                  std::chrono::nanoseconds frameLength = {});

    // When the last committed frame was on the screen: reported, or else estimated from when it
    // was sent and what the recent frames like it took.
    PresentationTime LastOnScreen() const;
    bool LastShown() const { return last_.shown; }
    // Whether the path has said anything of the last committed frame: shown, or drawn.
    bool LastReported() const { return last_.shown || last_.drawn; }
    // When the change after the last committed frame is due for that frame to stay `length`.
    PresentationTime ChangeDue(std::chrono::nanoseconds length) const;
    std::chrono::nanoseconds FrameLength() const;
    // What a frame is expected to take from being sent to the screen: one within a task, or a
    // task's first, sent after an idle spell (`afterIdle`).
    std::chrono::nanoseconds ExpectedLatency(bool afterIdle = false) const;
    // Whether frames are known to reach the screen within `length`: the quickest of the recent
    // frames sent without an idle spell before them did (or of those sent after one, while no
    // other is known).
    bool ReachesWithin(std::chrono::nanoseconds length) const;

private:
    void CheckStatedFrame(PresentationTime shown, PresentationTime sent, bool afterIdle);
    // The screen states a frame length and shows changes between its edges.
    bool FollowsChanges() const;
    // A change is held back until the last frame is on the screen.
    bool HoldsChangesBack() const;

    struct Latencies {
        // Keeps a latency, or puts it in place of the one kept as `replacing` while that is
        // still kept; returns where it is kept.
        int Note(std::chrono::nanoseconds latency, int replacing = -1);
        bool Known() const { return count > 0; }
        // Of the `recent` latest kept; the median of the latest kRecent.
        std::chrono::nanoseconds Quickest(int recent = kRecent) const;
        std::chrono::nanoseconds Median() const;
        template <class Pick>
        std::chrono::nanoseconds Over(int recent, Pick pick) const;
        static constexpr int kRecent = 7;
        static constexpr int kKept = 32;
        std::chrono::nanoseconds kept[kKept]{};
        int count = 0;
    };
    // The latencies of frames of that kind (a task's first, or one within a task), or of the
    // other kind where none of that kind is known yet: they tell more than nothing.
    const Latencies& LatenciesOf(bool afterIdle) const;
    // Frames sent and not yet reported, by number, with when they were sent.
    struct InFlight {
        std::uint64_t frame = 0;
        PresentationTime sent{};
        PresentationTime drawn{};
        bool committed = false;
        bool afterIdle = false;
        bool counts = false;
        bool drawnKnown = false;
        bool shown = false;
        bool taken = false;
        // When the next committed frame was sent, where it was held back for this one.
        PresentationTime nextSent{};
        // Where its latency is kept, once it is.
        int noted = -1;
    };
    struct Last {
        std::uint64_t number = 0;
        PresentationTime sent{};
        PresentationTime onScreen{};
        bool afterIdle = false;
        bool drawn = false;
        bool shown = false;
        bool taken = false;
        PresentationTime takenAt{};
    };

    bool reports_;
    bool holdsFrames_;
    Last last_;
    static constexpr int kInFlight = 16;
    InFlight inFlight_[kInFlight]{};
    PresentationTime lastOnScreen_{};
    bool anyReported_ = false;
    // Whether the path shows every frame sent, even one sent before the last was shown; until a
    // frame it replaced says otherwise.
    bool showsEveryFrame_ = true;
    // The path has said when a frame was on the screen, not only when it was drawn.
    bool shownReports_ = false;
    // The path says when the compositor took a frame.
    bool takenReports_ = false;
    std::chrono::nanoseconds statedFrame_{};
    // Committed frames shown between the stated frame's edges, and when the last was shown.
    int offEdges_ = 0;
    // Frames in a row that were held for and shown only after the next was sent.
    int heldInVain_ = 0;
    PresentationTime lastShownCommitted_{};
    FrameLengthLearner learner_;
    Latencies steady_;
    Latencies afterIdle_;
    Latencies drawnToShown_;
    // What committed frames took from being sent to being taken by the compositor.
    Latencies toTaken_;
};

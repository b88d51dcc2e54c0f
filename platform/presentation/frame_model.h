// The life of a frame on any display path, and from it when the next change may go.
//
// A frame is *sent* (painted and handed to the display), then *latched* (the compositor took it
// for one of its frames: a later frame no longer replaces it), then *shown* (on the screen from a
// time the path reports) or *discarded* (replaced before it was shown). Each display path turns
// its own signals into these events and states once, in a PathProfile, what it can tell: which
// signal latches a frame, whether it reports shown frames, whether a painted frame can be held
// back until it is due, what grid of frames the screen has, and whether a compositor lies beyond
// what it can see. The model applies the same rules to every path:
//
// 1. When a frame is on the screen: the time the path reports; until then, the time it was
//    latched plus what latched frames took to the screen; until then, the time it was sent plus
//    what frames sent like it took (a task's first frame, which no wait released or which came
//    after an idle spell, and the frames within a task are learnt apart). A path that reports
//    nothing after sending gives the server's answer as the time shown; where its latch is a signal
//    of its own (under Xwayland, the commit to the compositor), that answer does not latch the
//    frame. A report that comes after a later frame was latched (a change's, or the event loop's)
//    tells only that the frame was shown. A frame callback says that the compositor took a frame,
//    not when it shows it: until reports say what latched frames took, the frame is where its
//    change was due (or sent), so that the changes keep to the screen's frames, unless the
//    callback came half a frame later than the quickest (a quarter, where the compositor calls
//    back at once), when the frame was taken late.
// 2. The grid: the frame length the path states, while the shown times keep to it, once the
//    presentations say they came on the vertical sync, or once changes sent as if the screen
//    showed each as it came, a frame or more after the last was shown, were twice in a row not
//    shown as long as asked: the screen keeps frames of its own, and a change aimed at one lands
//    in it (changes sent on its edges stay there whether the screen keeps to them or not, and
//    ones sent sooner wait for its next frame either way, so only those can tell; or, where the
//    showing was to last longer than a frame, ones shown later than asked, a whole number of
//    frames after the last: a screen that follows changes never makes a change wait that long).
//    A change led by what changes of another length took tells nothing. Showings so
//    proved the grid for showings as long as theirs or shorter: a compositor that keeps frames
//    while changes come one after another may show one at once after a longer pause (KWin),
//    and a longer showing is tested in the same way. Until a frame within a task has been on
//    the screen, the stated length is the best guess of the screen and is taken as the grid;
//    else none, and none once the shown times do not keep to it.
//    Where no length is stated, the step between shown frames' sequence numbers where the path
//    counts them (flagged as on the vertical sync, or else once they came different counts
//    apart, each a frame of one length, and while they keep to it); else (where the profile asks
//    for it) the length learnt from the shown times, once changes sent as if the screen showed each
//    as it came were not shown as long as asked, as for a stated one; else none: the screen follows
//    each change.
// 3. One rule releases the next change: it is due when the last frame has been on the screen
//    for the length asked (on the grid, the nearest whole number of frames, at least one), less
//    what the next frame will take to get there (on the grid, at least half a frame, so that it
//    lands in the frame it is aimed at); and never before the last frame is latched, which is
//    waited for until its deadline, due + kLatchPatience: a frame sent before the last one was
//    latched would replace it.
// 4. One rule stops a wait that does not help: where kMissesToStop waits in a row within a task
//    reach their deadline without the latch, latches are not waited for until a frame is latched
//    before its change is due again (a window the compositor does not draw, a compositor that
//    latches a frame only once the next has come).
//
// What the next frame takes to the screen (the lead in rule 3) is the usual time recent frames
// within a task took, of those that ended showings of the length asked where some did (a
// compositor idle for 100 ms may draw a change at once that it draws with its next frame when
// changes come 20 ms apart); where the compositor draws a change at once when it is idle it is the
// quickest: the slower frames waited behind a frame the compositor was busy with, which a change
// sent when due does not meet. One that states a grid it does not keep is known by that over
// many changes, and the quickest of all kept is taken. One that holds frames until they are
// complete may be slowed by other programs as much as by its own frames, and the quickest of
// the recent ones is taken: an old quick frame says nothing of a busy machine now. A frame sent
// sooner than a frame after the last was shown waited for the compositor's next frame, where the
// screen is known to have frames, and is left out. Where no frame length is proven, one shown
// sooner or later than a frame after the last did not wait and counts; one shown a frame after
// it (or any whole number of the frames guessed) may have, and may shorten the lead to what it
// took, never lengthen it. Until a frame within
// a task has been on the screen it is nothing: a task's first frames take longer while the
// compositor wakes, and leading by them would cut a showing short.
//
// The model also keeps the clock's account of each showing: when it expects a frame on the
// screen, for how long, and whether it knows the showing missed (its frame was discarded, the
// change after it was sent before it was latched, or it was shown later than the clock took it
// by more than half a frame: a frame late, as a display that shows frames counts a miss).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

using PresentationTime = std::chrono::steady_clock::time_point;

// The signal by which a path knows that the compositor latched a frame.
enum class Latch {
    // The display server's answer: nothing beyond it replaces a frame once the server has it.
    kOnSend,
    // A Wayland surface's frame callback (an X window's under Xwayland, as Xwayland's Present
    // counter relays it: the frame was committed to the compositor).
    kFrameCallback,
    // The compositing manager's report that it drew the frame (_NET_WM_FRAME_DRAWN).
    kDrawn,
    // The screen, read back, shows it: a compositing manager that says nothing takes a window's
    // picture when it draws, and a frame painted over before that is never shown.
    kSeen,
};

enum class Grid {
    // The screen follows each change; no frames to aim at.
    kNone,
    // The path states the frame length (and, on Wayland, counts frames and flags vsync).
    kStated,
    // Learnt from the times frames were shown.
    kLearnt,
};

// What a display path can tell of its frames, stated once when it is chosen.
struct PathProfile {
    // For the log and the tests: "wayland-feedback", "frame-reports-held", ...
    std::string name;
    Latch latch = Latch::kOnSend;
    // The path reports when frames were on the screen (after sending returned).
    bool reportsShown = false;
    // A painted frame stays off the screen until it is sent, so it can be painted ahead.
    bool holdsFrames = false;
    Grid grid = Grid::kNone;
    // A compositor beyond the display server shows the frames and says nothing of when: a
    // frame the event loop sent is taken to be latched only kSettle after it was sent.
    bool compositorUnseen = false;
};

// The kinds of report, as the clock receives them from a path.
struct Shown {
    // On the screen from then.
    PresentationTime at{};
    // The display's refresh period where the path states it.
    std::chrono::nanoseconds refresh{};
    // The display's frame counter at that presentation (Wayland's seq, an MSC), where counted.
    std::uint64_t sequence = 0;
    bool sequenced = false;
    // The presentation came on the display's vertical sync.
    bool vsync = false;
};

// When the next change must be sent, after a frame that was on the screen at `shown`, for that
// frame to stay there for `length`: on a screen that follows each change (`frame` zero), `length`
// later less what a frame takes to get there (`latency`); on one that shows whole frames of
// `frame`, at the nearest whole number of frames, at least one, ahead by the latency and, where
// `shown` is when a frame began on the screen (`onFrameEdge`), by at least half a frame.
PresentationTime NextChangeDue(PresentationTime shown, std::chrono::nanoseconds length,
                               std::chrono::nanoseconds frame, std::chrono::nanoseconds latency,
                               bool onFrameEdge = true);

// The length of the screen's frames, learnt from when frames were on it where nobody states it.
// A screen that shows whole frames shows changes a whole number of frames apart: once the gaps
// between shown frames differ by whole frames, and the screen moved some of them from how they
// were sent (changes that arrive as sent say nothing of frames, even gaps of 20 and 100 ms), the
// frame is the step between them. Gaps around a task's first frame are left out: the pause
// before it is the user's. A frame learnt stays while the gaps are whole numbers of it.
class FrameLengthLearner {
public:
    // A frame sent at `sent` was on the screen; `tasksFirst` when it was a task's first (the gap
    // before it is the user's).
    void Shown(PresentationTime onScreen, PresentationTime sent, bool tasksFirst = false);
    // Zero while the screen has not shown that it has frames.
    std::chrono::nanoseconds FrameLength() const { return frame_; }

private:
    void Learn();
    std::chrono::nanoseconds Fit(std::chrono::nanoseconds step) const;

    static constexpr int kGapsKept = 12;
    std::chrono::nanoseconds gaps_[kGapsKept]{};
    bool moved_[kGapsKept]{};
    int gapCount_ = 0;
    PresentationTime last_{};
    PresentationTime lastSent_{};
    bool lastTasksFirst_ = false;
    std::chrono::nanoseconds frame_{};
};

// How a showing went, by the clock's own account.
struct Showing {
    std::uint64_t frame = 0;
    // When the clock takes the frame to have reached the screen, and how: "shown" (reported),
    // "latched" or "sent" (estimated from that).
    PresentationTime onScreen{};
    const char* by = "sent";
    // How long it was to stay, and how long the clock expects it to stay, on the grid.
    std::chrono::nanoseconds asked{};
    std::chrono::nanoseconds expected{};
    // The clock knows the showing missed, and why.
    const char* missed = nullptr;
};

class FrameModel {
public:
    static constexpr auto kLatchPatience = std::chrono::milliseconds(100);
    static constexpr int kMissesToStop = 2;
    static constexpr auto kSettle = std::chrono::milliseconds(100);

    explicit FrameModel(PathProfile profile);

    const PathProfile& Profile() const { return profile_; }

    // The events of a frame. `committed`: sent by Refresh, not the event loop's own painting;
    // `released`: a wait released it (Release came before it), where a change no wait released
    // is a task's first.
    // A report of a frame covers every frame before it that was not reported. A report that
    // changes the account of a showing already released returns the account as it now stands.
    void Sent(std::uint64_t frame, PresentationTime at, bool committed, bool released);
    void Latched(std::uint64_t frame, PresentationTime at);
    std::optional<Showing> Reported(std::uint64_t frame, const Shown& shown);
    std::optional<Showing> Discarded(std::uint64_t frame);

    // Rule 1, for the last committed frame.
    PresentationTime LastOnScreen() const;
    bool LastShown() const;
    // Rule 3: when the change after the last committed frame is due for that frame to stay
    // `length`.
    PresentationTime ChangeDue(std::chrono::nanoseconds length) const;
    // Whether the change may go at `now`: due, and the last frame latched or past its deadline,
    // due + kLatchPatience (or latches are not awaited, rule 4).
    bool Released(std::chrono::nanoseconds length, PresentationTime now) const;
    // The change after the last committed frame goes at `at`: rule 4's count, and the account
    // of that frame's showing, which this returns.
    Showing Release(std::chrono::nanoseconds length, PresentationTime at);
    // Where the compositor is unseen: when the frames the event loop sent before a change that
    // no wait released are taken to be latched.
    PresentationTime EventLoopSettled() const;

    std::chrono::nanoseconds FrameLength() const;
    // The grid for a showing asked to last `length`: where only showings proved it, ones as long
    // as those (a compositor that keeps frames of its own while changes come one after another
    // may show a change at once after a longer pause; a longer showing is tested as the grid was).
    std::chrono::nanoseconds FrameLength(std::chrono::nanoseconds length) const;
    // What a frame is expected to take from being sent to the screen: one within a task, or a
    // task's first (`tasksFirst`).
    std::chrono::nanoseconds ExpectedLatency(bool tasksFirst = false) const;
    bool AwaitsLatches() const { return misses_ < kMissesToStop; }

private:
    struct Record {
        std::uint64_t number = 0;
        PresentationTime sent{};
        // When the change was due, where it was sent then.
        PresentationTime due{};
        PresentationTime latched{};
        PresentationTime shown{};
        bool committed = false;
        // The length asked of the showing this frame's change ended, where a release sent it.
        std::chrono::nanoseconds ended{};
        bool tasksFirst = false;
        bool counts = false;
        // Sent while no frame length was proven: its showing tells whether it waited.
        bool unsure = false;
        bool isLatched = false;
        bool isShown = false;
        // Shown, by a report that came too late to tell when: its time is the latch's (or the
        // send's), not a frame's edge.
        bool shownUntimed = false;
        bool discarded = false;
        // Where its latency is kept, once it is.
        int noted = -1;
        // When the change after it was released, and the account given then.
        PresentationTime released{};
        PresentationTime accounted{};
        std::chrono::nanoseconds asked{};
        std::chrono::nanoseconds expected{};
        // The change after it was led by what changes that ended showings of its length took.
        bool ledAtLength = false;
    };
    // What changes took, each with the length asked of the showing it ended: how long the
    // compositor was idle before a change may change what it takes (KWin draws a change that
    // comes 100 ms after the last at once, and one 20 ms after it with its next frame).
    struct Latencies {
        // Keeps a latency, or puts it in place of the one kept as `replacing` while that is
        // still kept; returns where it is kept.
        int Note(std::chrono::nanoseconds latency, std::chrono::nanoseconds ended,
                 int replacing = -1);
        bool Known() const { return count > 0; }
        // One of those kept ended a showing of `length`.
        bool KnownAt(std::chrono::nanoseconds length) const;
        // Of the `recent` latest kept; the median of the latest kRecent. Given a `length`, of
        // those that ended a showing of that length, where some did.
        std::chrono::nanoseconds Quickest(int recent = kRecent,
                                          std::chrono::nanoseconds length = {}) const;
        std::chrono::nanoseconds Median(std::chrono::nanoseconds length = {}) const;
        template <class Pick>
        std::chrono::nanoseconds Over(int recent, std::chrono::nanoseconds length, Pick pick) const;
        static constexpr int kRecent = 7;
        static constexpr int kKept = 32;
        std::chrono::nanoseconds kept[kKept]{};
        std::chrono::nanoseconds endedLength[kKept]{};
        int count = 0;
    };

    Record* Find(std::uint64_t frame);
    const Record* Last() const;
    Record* Last();
    void NoteLatency(Record& record, PresentationTime onScreen);
    void CheckGrid(const Record& record, const Shown& shown);
    void CountFrames(const Shown& shown);
    // Rule 1 for the last committed frame, and whether the time is a frame's edge.
    struct Estimate {
        PresentationTime at{};
        bool onEdge = false;
    };
    Estimate LastEstimate() const;
    // The stated grid is believed: the shown times have kept to it.
    bool StatedGridKept() const;
    // Kept, and proven, or guessed: no frame within a task has been on the screen yet.
    bool StatedGridBelieved() const;
    // Kept, and flagged as on the vertical sync, or shown by changes that followed the shown
    // times and were not shown as long as the clock took them to be.
    bool StatedGridProven() const;
    // The frame length the screen may have, believed or not: the stated one while the shown
    // times keep to it, or else the one learnt; none where frames are counted.
    std::chrono::nanoseconds Candidate() const;
    // The candidate is believed as more than a guess.
    bool GridProven() const;
    // The compositor draws a change at once when it is idle.
    bool DrawsAtOnce() const;
    const Latencies& LatenciesOf(bool tasksFirst) const;

    PathProfile profile_;
    static constexpr int kRecords = 64;
    Record records_[kRecords]{};
    std::uint64_t last_ = 0;
    PresentationTime lastEventLoopFrame_{};
    PresentationTime lastShownAt_{};
    // The due time of the change last released, until its frame is sent.
    PresentationTime releasedDue_{};
    // Misses of the latch in a row within a task (rule 4).
    int misses_ = 0;
    // The stated grid: the refresh, whether presentations were flagged as on the vertical sync,
    // the shown times that did not keep to it, and the showings that said the screen keeps it.
    std::chrono::nanoseconds stated_{};
    bool vsync_ = false;
    int offGrid_ = 0;
    int unfollowed_ = 0;
    bool gridShown_ = false;
    // The longest showing asked of those that showed the grid.
    std::chrono::nanoseconds gridShownFor_{};
    bool shownWithinTask_ = false;
    PresentationTime lastShownCommitted_{};
    std::uint64_t lastShownCommittedFrame_ = 0;
    // Frames counted by the path: the latest sequenced presentations, and the step per count
    // once they are believed to count the display's frames.
    struct Counted {
        std::uint64_t sequence = 0;
        PresentationTime at{};
    };
    static constexpr int kCountsKept = 8;
    Counted counts_[kCountsKept]{};
    int countCount_ = 0;
    std::chrono::nanoseconds counted_{};
    FrameLengthLearner learner_;
    Latencies steady_;
    Latencies tasksFirsts_;
    Latencies latchedToShown_;
    Latencies sentToLatched_;
};

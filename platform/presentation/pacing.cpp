// The presentation clock's rules.
#include "pacing.h"

#include <algorithm>
#include <cstdint>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// A frame sent this long after the last one was on the screen is a task's first: the display
// path was idle and may take longer to show it than the frames that follow.
constexpr auto kIdleGap = 1s;
// The frame of a usual screen, 60 Hz: a frame sent sooner than this after the last one shown
// waited for the compositor's next frame, and says nothing of what a frame takes.
constexpr nanoseconds kUsualFrame = 16'667us;
// The frame lengths a screen is believed to have when it shows them (120 Hz to 20 Hz).
constexpr nanoseconds kShortestFrame = 8ms;
constexpr nanoseconds kLongestFrame = 50ms;
constexpr nanoseconds kLongestGap = 150ms;
// How far the screen must move frames from how they were sent to show that it has frames.
constexpr nanoseconds kMoved = 3ms;
// How many frames in a row shown only after the change held back for them was sent show that
// holding changes back is in vain.
constexpr int kHeldInVainToStop = 3;
// How many frames shown between the edges of a stated frame length show that the screen does
// not keep to it.
constexpr int kOffEdgesToDisbelieve = 2;

} // namespace

PresentationTime NextChangeDue(PresentationTime shown, nanoseconds length, nanoseconds frame,
                               nanoseconds latency, bool onFrameEdge)
{
    if (frame <= nanoseconds::zero()) {
        // A screen that follows each change: the change is sent as long before it is due as the
        // recent ones took to get there, even before this frame is shown where they take longer
        // than it is to stay (a compositor that shows frames some frames after it takes them).
        return shown + length - latency;
    }
    // A screen that shows whole frames: the change is aimed at the frame nearest to the length
    // asked for, never at the one already showing, and sent at least half a frame before that
    // frame begins, so that it is in it whenever in that half the compositor takes it.
    const auto frames = std::max<std::int64_t>(1, (length + frame / 2) / frame);
    const nanoseconds shownFor = frames * frame;
    // A time that is not a frame's edge says nothing of where in its frame the change falls:
    // changes are then sent whole frames apart.
    const nanoseconds lead = onFrameEdge ? std::max(latency, frame / 2) : latency;
    return shown + shownFor - lead;
}

void FrameLengthLearner::Shown(PresentationTime onScreen, PresentationTime sent, bool afterIdle)
{
    const nanoseconds gap = onScreen - last_;
    const nanoseconds sentGap = sent - lastSent_;
    const bool follows = last_ != PresentationTime{} && !afterIdle && !lastAfterIdle_;
    last_ = onScreen;
    lastSent_ = sent;
    lastAfterIdle_ = afterIdle;
    // Long gaps are left out: the longer the gap, the less a whole number of frames in it says.
    // So are the gaps around a task's first frame, which may have taken longer to the screen.
    if (!follows || gap < 2ms || gap > kLongestGap)
        return;
    // A screen that follows each change shows frames as far apart as they were sent; one that
    // shows whole frames moves them to its frames' edges.
    const nanoseconds moved = gap > sentGap ? gap - sentGap : sentGap - gap;
    moved_[gapCount_ % kGapsKept] = moved >= kMoved;
    gaps_[gapCount_ % kGapsKept] = gap;
    ++gapCount_;
    Learn();
}

void FrameLengthLearner::Learn()
{
    const int known = std::min(gapCount_, kGapsKept);
    if (known < 3 || std::count(moved_, moved_ + known, true) < 2)
        return;
    // The step: the shortest gap that can be a frame, or the smallest difference between gaps
    // that can be one.
    nanoseconds step = kLongestFrame + 1ns;
    for (int i = 0; i < known; ++i) {
        if (gaps_[i] >= kShortestFrame)
            step = std::min(step, gaps_[i]);
        for (int j = 0; j < i; ++j) {
            const nanoseconds apart =
                gaps_[i] > gaps_[j] ? gaps_[i] - gaps_[j] : gaps_[j] - gaps_[i];
            if (apart >= kShortestFrame)
                step = std::min(step, apart);
        }
    }
    if (step > kLongestFrame)
        return;
    // Every gap must be a whole number of such frames, and not all the same number, twice over:
    // gaps that are all alike, or all but one late change, may be a screen that follows each
    // change. The frame is then taken over all the gaps, and they must be whole numbers of that
    // too.
    for (int pass = 0; pass < 2; ++pass) {
        const nanoseconds tolerance = step / 6;
        std::int64_t frames = 0;
        nanoseconds total{};
        std::int64_t counts[kGapsKept];
        for (int i = 0; i < known; ++i) {
            counts[i] = std::max<std::int64_t>(1, (gaps_[i] + step / 2) / step);
            const nanoseconds off = gaps_[i] - counts[i] * step;
            if (off > tolerance || off < -tolerance)
                return;
            frames += counts[i];
            total += gaps_[i];
        }
        const std::int64_t fewest = *std::min_element(counts, counts + known);
        const auto withFewest = std::count(counts, counts + known, fewest);
        if (withFewest < 2 || known - withFewest < 2)
            return;
        step = total / frames;
    }
    frame_ = step;
}

int Pacing::Latencies::Note(nanoseconds latency, int replacing)
{
    if (replacing >= 0 && count - replacing <= kKept) {
        kept[replacing % kKept] = latency;
        return replacing;
    }
    kept[count % kKept] = latency;
    return count++;
}

// The last `recent` kept, from the newest back.
template <class Pick>
nanoseconds Pacing::Latencies::Over(int recent, Pick pick) const
{
    const int known = std::min({count, kKept, recent});
    nanoseconds latest[kKept];
    for (int i = 0; i < known; ++i)
        latest[i] = kept[(count - 1 - i) % kKept];
    return pick(latest, latest + known);
}

nanoseconds Pacing::Latencies::Quickest(int recent) const
{
    return Over(recent,
                [](nanoseconds* begin, nanoseconds* end) { return *std::min_element(begin, end); });
}

nanoseconds Pacing::Latencies::Median() const
{
    return Over(kRecent, [](nanoseconds* begin, nanoseconds* end) {
        nanoseconds* middle = begin + (end - begin) / 2;
        std::nth_element(begin, middle, end);
        return *middle;
    });
}

Pacing::Pacing(bool reports, bool holdsFrames) : reports_(reports), holdsFrames_(holdsFrames) {}

void Pacing::Sent(std::uint64_t frame, PresentationTime at, bool committed)
{
    const nanoseconds sinceShown = at - lastOnScreen_;
    InFlight& sent = inFlight_[frame % kInFlight];
    sent = {.frame = frame, .sent = at, .committed = committed};
    sent.afterIdle = !anyReported_ || sinceShown >= kIdleGap;
    // Where the server's answer is the screen, only the frames of handlers count: theirs are the
    // small updates that the next frame will be. Elsewhere a frame sent within a frame of the
    // last one shown waited for the compositor's next frame.
    // A screen known to follow changes has no next frame to wait for.
    sent.counts = !reports_
                      ? committed
                      : FollowsChanges() || sinceShown >= std::max(FrameLength(), kUsualFrame);
    if (committed) {
        // Whether the frame before was held for: sent after it, and not shown yet.
        InFlight& before = inFlight_[last_.number % kInFlight];
        if (HoldsChangesBack() && before.frame == last_.number && !before.shown && before.committed)
            before.nextSent = at;
        last_ = {.number = frame, .sent = at, .afterIdle = sent.afterIdle};
    }
}

void Pacing::Reported(std::uint64_t frame, PresentationTime at, Report report,
                      nanoseconds frameLength)
{
    if (frameLength > 0ns)
        statedFrame_ = frameLength;
    InFlight& sent = inFlight_[frame % kInFlight];
    const bool known = sent.frame == frame;
    if (report == Report::kTaken) {
        takenReports_ = true;
        if (known && sent.committed && !sent.taken) {
            sent.taken = true;
            toTaken_.Note(at - sent.sent);
        }
        if (frame >= last_.number && !last_.taken) {
            last_.taken = true;
            last_.takenAt = at;
        }
        return;
    }
    if (report == Report::kDiscarded) {
        // A change sent before the frame ahead of it was shown took that frame's place.
        if (known && sent.committed)
            showsEveryFrame_ = false;
        return;
    }
    PresentationTime onScreen = at;
    if (report == Report::kDrawn && drawnToShown_.Known())
        onScreen += drawnToShown_.Median();
    if (known && !sent.shown) {
        if (report == Report::kDrawn) {
            sent.drawn = at;
            sent.drawnKnown = true;
        } else {
            if (sent.drawnKnown)
                drawnToShown_.Note(at - sent.drawn);
            sent.shown = true;
        }
        // What a frame took tells what the next will take: by the drawing until the path says
        // when it was on the screen, and then by that instead.
        Latencies& kind = sent.afterIdle ? afterIdle_ : steady_;
        if (sent.afterIdle || sent.counts)
            sent.noted = kind.Note(onScreen - sent.sent, sent.noted);
    }
    // Only the frames of handlers tell the screen's frames: the event loop's own paints come at
    // any time, and may be merged into one frame.
    if (report == Report::kShown) {
        shownReports_ = true;
        if (known && sent.nextSent != PresentationTime{})
            heldInVain_ = at > sent.nextSent ? heldInVain_ + 1 : 0;
        if (known && sent.committed) {
            learner_.Shown(at, sent.sent, sent.afterIdle);
            CheckStatedFrame(at, sent.sent, sent.afterIdle);
        }
    }
    lastOnScreen_ = onScreen;
    anyReported_ = true;
    // A report covers every frame up to the one it names, never a later one.
    if (frame < last_.number || last_.shown)
        return;
    if (report == Report::kShown) {
        last_.onScreen = at;
        last_.shown = true;
    } else if (!last_.drawn) {
        last_.onScreen = onScreen;
        last_.drawn = true;
    }
}

// A screen that shows whole frames shows changes a whole number of its frames apart, never less
// than one. One that shows changes sooner than that, or as soon as they come between its
// frames' edges (a nested compositor that draws a change after a pause at once, a screen of
// variable refresh), follows changes, whatever refresh it states. A compositor slower than its
// refresh (weston drawing frames back to back in 19 ms) shows them off the edges too, but late
// and never sooner than a frame apart: it keeps frames of its own.
void Pacing::CheckStatedFrame(PresentationTime shown, PresentationTime sent, bool afterIdle)
{
    const nanoseconds gap = shown - lastShownCommitted_;
    const bool follows = lastShownCommitted_ != PresentationTime{} && !afterIdle;
    lastShownCommitted_ = shown;
    if (!follows || statedFrame_ <= 0ns || gap <= 0ns || gap >= kIdleGap)
        return;
    const nanoseconds tolerance = statedFrame_ / 6;
    const std::int64_t frames = (gap + statedFrame_ / 2) / statedFrame_;
    const nanoseconds off = gap - frames * statedFrame_;
    const bool sooner = gap < statedFrame_ - tolerance;
    const bool atOnce = shown - sent < statedFrame_ / 4;
    if ((off > tolerance || off < -tolerance) && (sooner || atOnce))
        ++offEdges_;
}

// Holding a change back until the last frame is on the screen keeps a compositor that replaces
// frames from replacing it. One that shows a frame only once the next one came (nested sway)
// shows it no sooner however long the change is held: each hold then only made the frames take
// longer, and the showings with them, without end.
bool Pacing::HoldsChangesBack() const
{
    return !showsEveryFrame_ && heldInVain_ < kHeldInVainToStop;
}

bool Pacing::FollowsChanges() const
{
    return statedFrame_ > 0ns && offEdges_ >= kOffEdgesToDisbelieve;
}

nanoseconds Pacing::ExpectedLatency(bool afterIdle) const
{
    // A compositor that is handed a finished frame shows it no sooner than it takes, and later
    // when it has just drawn one and waits for its next frame: the quickest recent frame tells
    // how long it takes. Elsewhere the usual frame does.
    const Latencies& kind = LatenciesOf(afterIdle);
    if (!kind.Known())
        return 0ns;
    return holdsFrames_ ? kind.Quickest() : kind.Median();
}

bool Pacing::ReachesWithin(nanoseconds length) const
{
    // The quickest, not the usual: where few frames say what a frame takes (a screen read back
    // under xfwm4 tells it only by a task's first frames, which take a frame longer), the usual
    // one may be beyond the length while the changes within a task reach the screen well within
    // it.
    const Latencies& kind = LatenciesOf(false);
    return kind.Known() && kind.Quickest() < length;
}

const Pacing::Latencies& Pacing::LatenciesOf(bool afterIdle) const
{
    const Latencies& preferred = afterIdle ? afterIdle_ : steady_;
    const Latencies& other = afterIdle ? steady_ : afterIdle_;
    return preferred.Known() ? preferred : other;
}

PresentationTime Pacing::LastOnScreen() const
{
    if (last_.shown || last_.drawn)
        return last_.onScreen;
    // Not reported (yet): the frame is taken to reach the screen as the recent ones like it did,
    // and later by as much as the compositor took it later than it takes frames (sway takes a
    // task's first frame a frame late).
    const PresentationTime estimate = last_.sent + ExpectedLatency(last_.afterIdle);
    if (last_.taken && toTaken_.Known()) {
        const nanoseconds late = last_.takenAt - last_.sent - toTaken_.Median();
        return late > 0ns ? estimate + late : estimate;
    }
    return estimate;
}

nanoseconds Pacing::FrameLength() const
{
    // A compositor that holds frames back until they are complete (mutter on X11) draws a
    // change after a pause at once, and in frames only while busy: it is paced as a screen that
    // follows changes unless it states its frames.
    if (holdsFrames_)
        return statedFrame_;
    // A screen that states its frames and does not keep to them follows changes: what frames
    // its changes fell in says nothing then.
    if (statedFrame_ > 0ns)
        return FollowsChanges() ? 0ns : statedFrame_;
    return learner_.FrameLength();
}

PresentationTime Pacing::ChangeDue(nanoseconds length) const
{
    // Where the path tells only when frames were drawn, and not how long the screen took from
    // there, the time is no frame's edge on the screen.
    const bool onFrameEdge = last_.shown || (!last_.drawn && shownReports_) || !reports_;
    const PresentationTime onScreen = LastOnScreen();
    const nanoseconds frame = FrameLength();
    // The next change follows this one within a task: it takes what such frames take. A
    // compositor that states frames but shows a change at once when it is idle (nested mutter)
    // shows it as soon as it can take it: the quickest change tells how soon that is, the slower
    // ones waited behind a frame it was busy with, which a change sent when due does not meet.
    // The quickest is taken over many changes, as such waits may be what every recent change
    // met (mutter holds a change that comes less than half a frame before its next frame's edge
    // for the frame after), and leading by them only moves the changes into other waits.
    // Elsewhere the usual latency is what the next change will meet: an X server or a
    // compositor busy with other programs is as slow with it.
    const nanoseconds latency = FollowsChanges() && steady_.Known()
                                    ? steady_.Quickest(Latencies::kKept)
                                    : ExpectedLatency(false);
    const PresentationTime due = NextChangeDue(onScreen, length, frame, latency, onFrameEdge);
    // A path that replaces a frame not yet shown gets no change before the last is shown,
    // unless holding changes back proved in vain.
    const PresentationTime held = HoldsChangesBack() ? std::max(due, onScreen) : due;
    // Where the path says when the compositor took a frame, none is sent before it took the
    // last, as it would replace it (sway takes a task's first frame a frame or more late),
    // for a frame past its due time at most: a window that is not drawn is not taken.
    const bool untaken = takenReports_ && !last_.taken && !last_.shown && !last_.drawn;
    return untaken ? held + std::max(frame, kUsualFrame) : held;
}

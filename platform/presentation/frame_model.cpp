// The life of a frame and the clock's rules (frame_model.h).
#include "frame_model.h"

#include <algorithm>
#include <cstdint>
#include <utility>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// A committed frame sent this long after the one before is a task's first, even where a wait
// released it: the display path was idle and may take longer to show it than the frames that
// follow.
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
// How many frames shown between the edges of a stated frame length show that the screen does
// not keep to it.
constexpr int kOffGridToDisbelieve = 2;
// How many showings in a row, of changes that followed the last as if the screen showed each
// change as it came, not as long as the clock took them to stay show that the screen does not.
constexpr int kUnfollowedToBelieve = 2;

// How far `gap` is from the nearest whole number of frames of `frame`, at least one.
nanoseconds OffWholeFrames(nanoseconds gap, nanoseconds frame)
{
    return gap - std::max<std::int64_t>(1, (gap + frame / 2) / frame) * frame;
}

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

void FrameLengthLearner::Shown(PresentationTime onScreen, PresentationTime sent, bool tasksFirst)
{
    const nanoseconds gap = onScreen - last_;
    const nanoseconds sentGap = sent - lastSent_;
    const bool follows = last_ != PresentationTime{} && !tasksFirst && !lastTasksFirst_;
    last_ = onScreen;
    lastSent_ = sent;
    lastTasksFirst_ = tasksFirst;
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
    // A frame learnt stays while the gaps are whole numbers of it, taken over them: gaps of many
    // frames are whole numbers of other steps too (gaps of 100 and 116.7 ms, read a millisecond
    // off, are 7 and 8 frames of 14.4 ms as well as 6 and 7 of 16.7), and a step tried afresh
    // from them may be one of those.
    if (frame_ > 0ns) {
        if (const nanoseconds frame = Fit(frame_); frame > 0ns) {
            frame_ = frame;
            return;
        }
    }
    // The step: the shortest gap that can be a frame, or else the smallest difference between
    // gaps that can be one (gaps of several frames each). A difference of two gaps is twice as
    // far off as either, so it is tried only where the shortest gap does not fit.
    nanoseconds shortest = kLongestFrame + 1ns;
    nanoseconds apartLeast = kLongestFrame + 1ns;
    for (int i = 0; i < known; ++i) {
        if (gaps_[i] >= kShortestFrame)
            shortest = std::min(shortest, gaps_[i]);
        for (int j = 0; j < i; ++j) {
            const nanoseconds apart =
                gaps_[i] > gaps_[j] ? gaps_[i] - gaps_[j] : gaps_[j] - gaps_[i];
            if (apart >= kShortestFrame)
                apartLeast = std::min(apartLeast, apart);
        }
    }
    for (const nanoseconds step : {shortest, apartLeast}) {
        const nanoseconds frame = step <= kLongestFrame ? Fit(step) : 0ns;
        if (frame > 0ns) {
            frame_ = frame;
            return;
        }
    }
}

// Every gap must be a whole number of frames of `step`, and not all the same number, twice over:
// gaps that are all alike, or all but one late change, may be a screen that follows each change.
// The frame is then taken over all the gaps, and they must be whole numbers of that too. The
// step is only as exact as the times it came from (a screen read back is a millisecond or two
// off), and a gap of many frames multiplies its error: gaps of more than two are held to the
// frame taken over all.
nanoseconds FrameLengthLearner::Fit(nanoseconds step) const
{
    const int known = std::min(gapCount_, kGapsKept);
    for (int pass = 0; pass < 2; ++pass) {
        const nanoseconds tolerance = step / 6;
        std::int64_t frames = 0;
        nanoseconds total{};
        std::int64_t counts[kGapsKept];
        for (int i = 0; i < known; ++i) {
            counts[i] = std::max<std::int64_t>(1, (gaps_[i] + step / 2) / step);
            const nanoseconds off = gaps_[i] - counts[i] * step;
            if ((pass > 0 || counts[i] <= 2) && (off > tolerance || off < -tolerance))
                return 0ns;
            frames += counts[i];
            total += gaps_[i];
        }
        const std::int64_t fewest = *std::min_element(counts, counts + known);
        const auto withFewest = std::count(counts, counts + known, fewest);
        if (withFewest < 2 || known - withFewest < 2)
            return 0ns;
        step = total / frames;
    }
    return step;
}

int FrameModel::Latencies::Note(nanoseconds latency, nanoseconds ended, int replacing)
{
    const int at = replacing >= 0 && count - replacing <= kKept ? replacing : count++;
    kept[at % kKept] = latency;
    endedLength[at % kKept] = ended;
    return at;
}

bool FrameModel::Latencies::KnownAt(nanoseconds length) const
{
    const int known = std::min(count, kKept);
    for (int i = 0; i < known; ++i)
        if (endedLength[(count - 1 - i) % kKept] == length)
            return true;
    return false;
}

// The last `recent` kept, from the newest back; where some ended a showing of `length`, the last
// `recent` of those.
template <class Pick>
nanoseconds FrameModel::Latencies::Over(int recent, nanoseconds length, Pick pick) const
{
    const bool ofLength = length > 0ns && KnownAt(length);
    const int stored = std::min(count, kKept);
    nanoseconds latest[kKept]{};
    int known = 0;
    for (int i = 0; i < stored && known < recent; ++i) {
        const int at = (count - 1 - i) % kKept;
        if (!ofLength || endedLength[at] == length)
            latest[known++] = kept[at];
    }
    return pick(latest, latest + known);
}

nanoseconds FrameModel::Latencies::Quickest(int recent, nanoseconds length) const
{
    return Over(recent, length,
                [](nanoseconds* begin, nanoseconds* end) { return *std::min_element(begin, end); });
}

nanoseconds FrameModel::Latencies::Median(nanoseconds length) const
{
    return Over(kRecent, length, [](nanoseconds* begin, nanoseconds* end) {
        nanoseconds* middle = begin + (end - begin) / 2;
        std::nth_element(begin, middle, end);
        return *middle;
    });
}

FrameModel::FrameModel(PathProfile profile) : profile_(std::move(profile)) {}

FrameModel::Record* FrameModel::Find(std::uint64_t frame)
{
    Record& record = records_[frame % kRecords];
    return record.number == frame && frame != 0 ? &record : nullptr;
}

const FrameModel::Record* FrameModel::Last() const
{
    const Record& record = records_[last_ % kRecords];
    return record.number == last_ && last_ != 0 ? &record : nullptr;
}

FrameModel::Record* FrameModel::Last()
{
    return Find(last_);
}

void FrameModel::Sent(std::uint64_t frame, PresentationTime at, bool committed, bool released)
{
    const Record* before = Last();
    // A change no wait released is a task's first, however soon after the last task it came
    // (a click): the gap before it is the user's, not the screen's, and the compositor may have
    // gone idle in it.
    const bool tasksFirst = !before || !released || at - before->sent >= kIdleGap;
    // The length asked of the showing this frame ends, where a release sent it.
    const nanoseconds asked = released && before && before->released != PresentationTime{}
                                  ? before->asked
                                  : nanoseconds::zero();
    Record& record = records_[frame % kRecords];
    record = {.number = frame, .sent = at, .committed = committed, .ended = asked};
    if (!committed) {
        lastEventLoopFrame_ = at;
    } else {
        record.tasksFirst = tasksFirst;
        // Only a change's frames tell what frames take: the event loop paints at any time, and
        // its frames may be merged. Where the path reports shown frames, one sent within a frame
        // of the last shown waited for the compositor's next frame, unless the compositor draws
        // a change at once. Where no frame length is proven, only its showing tells whether it
        // waited (NoteLatency).
        const nanoseconds grid = FrameLength(asked);
        record.counts = !profile_.reportsShown || DrawsAtOnce() ||
                        at - lastShownAt_ >= std::max(grid, kUsualFrame);
        record.unsure = grid <= 0ns || (Candidate() > 0ns && !GridProven());
        // The change went when it was due, or as late as a wake from sleep makes it.
        if (released && releasedDue_ != PresentationTime{} && at >= releasedDue_ &&
            at - releasedDue_ < kUsualFrame / 4)
            record.due = releasedDue_;
        releasedDue_ = {};
        last_ = frame;
    }
    if (profile_.latch == Latch::kOnSend) {
        record.isLatched = true;
        record.latched = at;
    }
}

void FrameModel::Latched(std::uint64_t frame, PresentationTime at)
{
    // A frame latched latches every frame before it: the compositor takes them in order.
    for (Record& record : records_)
        if (record.number != 0 && record.number <= frame && record.number + kRecords > frame &&
            !record.isLatched) {
            record.isLatched = true;
            record.latched = at;
            // A compositor that says only when it drew a frame: the screen shows it as soon as
            // it was drawn, or by what drawn frames took to the screen.
            if (profile_.latch == Latch::kDrawn && !record.isShown && record.number == frame)
                NoteLatency(record,
                            at + (latchedToShown_.Known() ? latchedToShown_.Median() : 0ns));
            if (record.number == frame && record.committed && !record.tasksFirst)
                sentToLatched_.Note(at - record.sent, 0ns);
        }
}

std::optional<Showing> FrameModel::Reported(std::uint64_t frame, const Shown& shown)
{
    if (shown.refresh > 0ns)
        stated_ = shown.refresh;
    vsync_ = vsync_ || shown.vsync;
    if (shown.sequenced && shown.sequence > 0)
        CountFrames(shown);
    // A report later than the latch of a frame that came after it (a change's, or the event
    // loop's after a task's last change) is no time the frame reached the screen: the
    // compositor took the later frame for a frame of its own, and the frame was on the screen
    // before that (nested sway reports a frame once the next has come, with the time of that
    // one). It tells the frame was shown, no more: rule 1 estimates its time from its latch.
    const nanoseconds aFrame = std::max(FrameLength(), kUsualFrame);
    for (const Record& after : records_)
        if (profile_.latch != Latch::kOnSend && after.number > frame && after.isLatched &&
            after.latched < shown.at) {
            if (Record* record = Find(frame); record && !record->isShown) {
                record->isShown = true;
                record->shownUntimed = true;
                if (!record->isLatched) {
                    record->isLatched = true;
                    record->latched = record->sent;
                }
            }
            return std::nullopt;
        }
    // A path that reports nothing after sending gives the server's answer as the time shown; a
    // latch of another kind (the compositor's frame callback beyond Xwayland) is still to come.
    const bool latchedByReport = profile_.reportsShown || profile_.latch == Latch::kOnSend;
    std::optional<Showing> revised;
    for (Record& record : records_) {
        if (record.number == 0 || record.number > frame || record.number + kRecords <= frame ||
            record.isShown || record.discarded)
            continue;
        // A frame before the one reported was on the screen by then, or replaced by it.
        const bool itself = record.number == frame;
        record.isShown = true;
        record.shown = shown.at;
        if (!record.isLatched && latchedByReport) {
            record.isLatched = true;
            record.latched = shown.at;
        } else if (record.isLatched && itself && record.committed && !record.tasksFirst &&
                   profile_.latch != Latch::kOnSend) {
            // Within a task: a compositor may report a task's first frame late.
            latchedToShown_.Note(shown.at - record.latched, 0ns);
        }
        if (!itself)
            continue;
        NoteLatency(record, shown.at);
        shownWithinTask_ = shownWithinTask_ || (record.committed && !record.tasksFirst);
        if (record.committed) {
            learner_.Shown(shown.at, record.sent, record.tasksFirst);
            CheckGrid(record, shown);
        }
        // Shown later than the clock took it when it released the change after it: that
        // showing was short by as much.
        if (record.released != PresentationTime{} && shown.at > record.accounted + 1ms) {
            const nanoseconds late = shown.at - record.accounted;
            revised = Showing{.frame = record.number,
                              .onScreen = shown.at,
                              .by = "shown",
                              .asked = record.asked,
                              .expected = record.expected - late,
                              .missed = late > aFrame / 2 ? "shown a frame late" : nullptr};
        }
    }
    lastShownAt_ = std::max(lastShownAt_, shown.at);
    return revised;
}

std::optional<Showing> FrameModel::Discarded(std::uint64_t frame)
{
    Record* record = Find(frame);
    if (!record || record->isShown || record->discarded)
        return std::nullopt;
    record->discarded = true;
    if (!record->committed)
        return std::nullopt;
    return Showing{.frame = frame,
                   .onScreen = {},
                   .by = "discarded",
                   .asked = record->asked,
                   .expected = 0ns,
                   .missed = "discarded"};
}

// A frame sent sooner than a frame after the last was shown may have waited for the
// compositor's next frame. Where the screen is known to keep frames of that length it did, and
// what it took says nothing of what a change sent when due takes. Where it is not, its showing
// tells: shown later or sooner than a frame after the last, it did not wait, and what it took is
// what changes take; shown a frame after it (or whole frames, where the screen may have them),
// it may have, and a change takes no longer than it took. Such a frame may shorten the lead, never
// lengthen it: a lead grown by the wait would send the next change sooner still, until every
// showing were one frame.
void FrameModel::NoteLatency(Record& record, PresentationTime onScreen)
{
    if (!record.committed)
        return;
    nanoseconds latency = onScreen - record.sent;
    if (!record.tasksFirst && !record.counts) {
        if (!record.unsure || lastShownCommitted_ == PresentationTime{})
            return;
        // Where the screen may have frames of a length learnt or stated, any whole number of them
        // after the last may be a wait: one sent too late for the frame it was aimed at waited
        // for the next.
        const nanoseconds candidate = Candidate();
        const nanoseconds frame = candidate > 0ns ? candidate : kUsualFrame;
        const nanoseconds gap = onScreen - lastShownCommitted_;
        const nanoseconds off = candidate > 0ns ? OffWholeFrames(gap, frame) : gap - frame;
        if (std::chrono::abs(off) < frame / 6) {
            if (!steady_.Known())
                return;
            latency = std::min(latency, ExpectedLatency());
        }
    }
    Latencies& kind = record.tasksFirst ? tasksFirsts_ : steady_;
    record.noted = kind.Note(latency, record.ended, record.noted);
}

// A screen that shows whole frames shows changes a whole number of its frames apart, never less
// than one. One that shows changes sooner than that, or as soon as they come between its
// frames' edges (a nested compositor that draws a change after a pause at once, a screen of
// variable refresh), follows changes, whatever refresh it states. A compositor slower than its
// refresh shows them off the edges too, but late and never sooner than a frame apart: it keeps
// frames of its own.
//
// While the stated or learnt length is not believed, the clock sends each change as if the
// screen showed it as it came. A change sent a frame or more after the last was shown, and then
// not shown as long as the clock took it to stay (more than a sixth of a frame off), says that
// the screen does not; twice in a row, the length is believed. Such a screen keeps frames of
// its own, and a change aimed at one of them lands in it: a compositor that shows a change after
// a pause only at its next frame would otherwise move the showings between one frame and two. A
// change sent sooner waits for the compositor's next frame on a screen that follows changes
// too, if it shows no two sooner than a frame apart, and says nothing; changes on a believed grid
// land on its edges whether the screen keeps to them or not.
void FrameModel::CheckGrid(const Record& record, const Shown& shown)
{
    const nanoseconds gap = shown.at - lastShownCommitted_;
    const bool follows = lastShownCommitted_ != PresentationTime{} && !record.tasksFirst;
    const Record* before = Find(lastShownCommittedFrame_);
    lastShownCommitted_ = shown.at;
    lastShownCommittedFrame_ = record.number;
    if (!follows || gap <= 0ns || gap >= kIdleGap)
        return;
    if (stated_ > 0ns) {
        const nanoseconds tolerance = stated_ / 6;
        const std::int64_t frames = (gap + stated_ / 2) / stated_;
        const nanoseconds off = gap - frames * stated_;
        const bool sooner = gap < stated_ - tolerance;
        const bool atOnce = shown.at - record.sent < stated_ / 4;
        if ((off > tolerance || off < -tolerance) && (sooner || atOnce))
            ++offGrid_;
    }
    // The showing of the frame before, where this frame is the change released after it.
    // A change led by what changes that ended showings of another length took tells nothing
    // either: the compositor may take a change after a longer pause sooner (KWin draws one
    // 100 ms after the last at once, and one 20 ms after it with its next frame).
    const nanoseconds candidate = Candidate();
    if (candidate <= 0ns || !before || before->released == PresentationTime{} ||
        record.sent < before->released || !before->ledAtLength)
        return;
    const nanoseconds tolerance = candidate / 6;
    const nanoseconds unlike = gap - before->expected;
    // Sent sooner than a frame after the last was shown, a change may wait for the compositor's
    // next frame on a screen that follows changes too (one that shows no two sooner than a frame
    // apart, or keeps frames while changes come): shown sooner than the clock took it, it says
    // nothing. Such a screen never shows it later than that, where it was to stay longer than a
    // frame: shown later, a whole number of frames after the last, it waited for a frame of
    // the screen's own; shown as asked, it did not.
    if (record.sent - before->shown < candidate) {
        const bool wholeFrames = std::chrono::abs(OffWholeFrames(gap, candidate)) <= tolerance;
        const bool asAsked = std::chrono::abs(unlike) <= tolerance;
        const bool later = unlike > tolerance && wholeFrames;
        if (before->expected < candidate + tolerance || !(asAsked || later))
            return;
    }
    if (unlike > tolerance || unlike < -tolerance) {
        if (++unfollowed_ >= kUnfollowedToBelieve) {
            gridShown_ = true;
            gridShownFor_ = std::max(gridShownFor_, before->asked);
        }
    } else
        unfollowed_ = 0;
}

// A display's frame counter (Wayland's seq) counts its refreshes: between two presentations,
// as many frames of one length as it counted. Flagged as on the vertical sync, it is believed at
// once. Unflagged, it may count the compositor's own drawings (nested mutter counts one per
// frame it draws, whenever it draws it): it is believed once the latest presentations came
// different counts apart, each count one frame of the same length (within a quarter of one: a
// nested compositor's presentation times are its host's, a few ms off its frames' edges).
void FrameModel::CountFrames(const Shown& shown)
{
    const Counted& latest = counts_[(countCount_ + kCountsKept - 1) % kCountsKept];
    if (countCount_ > 0 && (shown.sequence <= latest.sequence || shown.at <= latest.at))
        return;
    if (shown.vsync && countCount_ > 0) {
        const nanoseconds step =
            (shown.at - latest.at) / static_cast<std::int64_t>(shown.sequence - latest.sequence);
        if (step >= kShortestFrame && step <= kLongestFrame)
            counted_ = step;
    }
    counts_[countCount_ % kCountsKept] = {shown.sequence, shown.at};
    ++countCount_;
    if (shown.vsync)
        return;
    const int known = std::min(countCount_, kCountsKept);
    if (known < 5)
        return;
    const Counted& first = counts_[(countCount_ - known) % kCountsKept];
    const nanoseconds step =
        (shown.at - first.at) / static_cast<std::int64_t>(shown.sequence - first.sequence);
    bool believed = step >= kShortestFrame && step <= kLongestFrame;
    bool uneven = false;
    std::uint64_t firstStep = 0;
    for (int i = 1; i < known && believed; ++i) {
        const Counted& before = counts_[(countCount_ - known + i - 1) % kCountsKept];
        const Counted& after = counts_[(countCount_ - known + i) % kCountsKept];
        const std::uint64_t apart = after.sequence - before.sequence;
        const nanoseconds off = (after.at - before.at) - static_cast<std::int64_t>(apart) * step;
        believed = off <= step / 4 && off >= -step / 4;
        firstStep = i == 1 ? apart : firstStep;
        uneven = uneven || apart != firstStep;
    }
    // Once believed, the counter stays so while the presentations keep to one length, whatever
    // counts apart they come: a screen that shows a change each frame counts one apart each time.
    counted_ = believed && (uneven || counted_ > 0ns) ? step : 0ns;
}

bool FrameModel::StatedGridKept() const
{
    return stated_ > 0ns && offGrid_ < kOffGridToDisbelieve;
}

// Until a frame within a task has been on the screen, nothing says what the screen does with
// changes, and the stated length is the best guess of it: the first change is aimed as on a
// believed grid. From then on changes follow the shown times until those show the length to
// hold.
bool FrameModel::StatedGridBelieved() const
{
    return StatedGridKept() && (StatedGridProven() || !shownWithinTask_);
}

bool FrameModel::StatedGridProven() const
{
    return StatedGridKept() && (vsync_ || gridShown_);
}

nanoseconds FrameModel::Candidate() const
{
    if (profile_.grid == Grid::kNone)
        return 0ns;
    if (stated_ > 0ns)
        return StatedGridKept() ? stated_ : 0ns;
    if (counted_ > 0ns)
        return 0ns;
    return profile_.grid == Grid::kLearnt ? learner_.FrameLength() : 0ns;
}

bool FrameModel::GridProven() const
{
    return stated_ > 0ns ? StatedGridProven() : gridShown_;
}

bool FrameModel::DrawsAtOnce() const
{
    return profile_.holdsFrames || (stated_ > 0ns && !StatedGridKept());
}

// A counted length is believed as it is; the stated or learnt one once it is believed.
nanoseconds FrameModel::FrameLength() const
{
    if (profile_.grid != Grid::kNone && stated_ <= 0ns && counted_ > 0ns)
        return counted_;
    const bool believed = stated_ > 0ns ? StatedGridBelieved() : gridShown_;
    return believed ? Candidate() : 0ns;
}

nanoseconds FrameModel::FrameLength(nanoseconds length) const
{
    const nanoseconds frame = FrameLength();
    const bool byShowingsOnly = gridShown_ && !vsync_ && (stated_ > 0ns || counted_ <= 0ns);
    return byShowingsOnly && length > gridShownFor_ + frame / 2 ? 0ns : frame;
}

const FrameModel::Latencies& FrameModel::LatenciesOf(bool tasksFirst) const
{
    const Latencies& preferred = tasksFirst ? tasksFirsts_ : steady_;
    const Latencies& other = tasksFirst ? steady_ : tasksFirsts_;
    return preferred.Known() ? preferred : other;
}

nanoseconds FrameModel::ExpectedLatency(bool tasksFirst) const
{
    const Latencies& kind = LatenciesOf(tasksFirst);
    if (!kind.Known())
        return 0ns;
    return profile_.holdsFrames ? kind.Quickest() : kind.Median();
}

bool FrameModel::LastShown() const
{
    const Record* last = Last();
    return last && last->isShown;
}

PresentationTime FrameModel::LastOnScreen() const
{
    return LastEstimate().at;
}

FrameModel::Estimate FrameModel::LastEstimate() const
{
    const Record* last = Last();
    if (!last)
        return {};
    if (last->isShown && !last->shownUntimed)
        return {last->shown, true};
    if (last->isLatched && profile_.latch != Latch::kOnSend) {
        // A frame callback says that the compositor took the frame, not when it shows it: until
        // reports say what latched frames took, the change's due time says as much (or its
        // send, where it went late), and the changes keep to the frames' grid, where the
        // callbacks' delays, or the wakes from sleep a little after each due time, would move
        // them off it one after another. Only a callback later than the quickest by half a
        // frame says more: the compositor took the frame late (a task's first, painted with the
        // rest of the window), and it was on the screen no sooner. Where the compositor calls
        // back at once (the recent callbacks came within a quarter of a frame of the quickest),
        // its callbacks do not wait for its frames, and a quarter of a frame late says as much
        // (nested sway calls a task's first change back 8 ms late, behind a frame it was
        // drawing: aimed from the send, the changes after it met sway's deadline and showed a
        // frame early or late).
        if (profile_.latch == Latch::kFrameCallback && !latchedToShown_.Known()) {
            const nanoseconds quickest = sentToLatched_.Known() ? sentToLatched_.Quickest() : 0ns;
            const nanoseconds frame = std::max(FrameLength(), kUsualFrame);
            const bool callsBackAtOnce =
                sentToLatched_.Known() && sentToLatched_.Median() - quickest < frame / 4;
            if (last->latched - last->sent - quickest > (callsBackAtOnce ? frame / 4 : frame / 2))
                return {last->latched - quickest, false};
            const PresentationTime due = last->due != PresentationTime{} ? last->due : last->sent;
            return {due + (steady_.Known() ? ExpectedLatency() : 0ns), false};
        }
        return {last->latched + (latchedToShown_.Known() ? latchedToShown_.Median() : 0ns), false};
    }
    return {last->sent + ExpectedLatency(last->tasksFirst), true};
}

PresentationTime FrameModel::ChangeDue(nanoseconds length) const
{
    const Record* last = Last();
    if (!last)
        return {};
    // The next change is a frame within a task: what such frames took leads it. A task's first
    // frames tell nothing of that (a compositor takes them late while it wakes), so until one
    // within a task is known the change leads by nothing.
    const nanoseconds latency = !steady_.Known() ? 0ns
                                : profile_.holdsFrames
                                    ? steady_.Quickest(Latencies::kRecent, length)
                                : DrawsAtOnce() ? steady_.Quickest(Latencies::kKept, length)
                                                : steady_.Median(length);
    // Where the time comes from a latch that is no presentation (a frame callback, a drawing),
    // it is no frame's edge on the screen.
    const Estimate estimate = LastEstimate();
    return NextChangeDue(estimate.at, length, FrameLength(length), latency, estimate.onEdge);
}

bool FrameModel::Released(nanoseconds length, PresentationTime now) const
{
    const Record* last = Last();
    if (!last)
        return true;
    // Asked at every slice of a wait: the due time is worked out once.
    const PresentationTime due = ChangeDue(length);
    if (now < due)
        return false;
    return last->isLatched || last->discarded || !AwaitsLatches() || now >= due + kLatchPatience;
}

Showing FrameModel::Release(nanoseconds length, PresentationTime at)
{
    Record* last = Last();
    if (!last)
        return {};
    const PresentationTime due = ChangeDue(length);
    const PresentationTime onScreen = LastOnScreen();
    const nanoseconds frame = FrameLength(length);
    const auto frames = std::max<std::int64_t>(1, (length + frame / 2) / std::max(frame, 1ns));
    Showing showing{.frame = last->number,
                    .onScreen = onScreen,
                    .by = last->isShown                                         ? "shown"
                          : last->isLatched && profile_.latch != Latch::kOnSend ? "latched"
                                                                                : "sent",
                    .asked = length,
                    .expected = (frame > 0ns ? frames * frame : length) +
                                std::max(at - due, nanoseconds::zero())};
    if (last->discarded)
        showing.missed = "discarded";
    else if (!last->isLatched && AwaitsLatches())
        showing.missed = "sent before the last frame was latched";
    // Rule 4: a wait that reached its deadline without the latch, a task's first frame left
    // out (a compositor may take that late while it wakes); a frame latched in time resumes
    // the waiting.
    if (last->isLatched)
        misses_ = 0;
    else if (!last->tasksFirst && AwaitsLatches())
        ++misses_;
    releasedDue_ = due;
    last->ledAtLength = !steady_.Known() || steady_.KnownAt(length);
    last->released = at;
    last->accounted = onScreen;
    last->asked = length;
    last->expected = showing.expected;
    return showing;
}

PresentationTime FrameModel::EventLoopSettled() const
{
    return profile_.compositorUnseen && lastEventLoopFrame_ != PresentationTime{}
               ? lastEventLoopFrame_ + kSettle
               : PresentationTime{};
}

// The presentation clock and the pacing of waits against it.
#include "presentation_clock.h"

#include "presentation_path.h"
#include "task_scheduling.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

#include <algorithm>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

// A wait sleeps in slices this short, so that the desktop is served in between.
constexpr auto kSlice = 1ms;
// While a frame's report is awaited, the display path is read this often.
constexpr auto kReportSlice = 100us;
// On a path that can hold a painted frame back, the next change is painted this long before it
// is due, so that painting on a busy machine does not delay it.
constexpr auto kPaintAhead = 4ms;
// How long past its due time a frame that a holding path has not yet drawn is waited for.
constexpr auto kReportPatience = 100ms;
// How long past the time the next change is due by the estimate a report is waited for on other
// paths, and how many waits in a row within a task that end without it show a path that reports
// a frame only after the next one came (nested sway), whose reports are not waited for again.
constexpr auto kLateReportPatience = 17ms;
constexpr int kLateReportsToStop = 2;
// Where the compositor beyond the display server says nothing of its frames, how long after the
// event loop's last frame a change that the clock did not pace is sent: long enough for a
// compositor a frame or two behind (nested sway takes two) to have shown that frame.
constexpr auto kSettle = 100ms;

} // namespace

PathTime PathTime::Now()
{
    return {CLOCK_MONOTONIC, PresentationClock::Clock::now().time_since_epoch()};
}

PathTime PathTime::Of(PresentationTime time)
{
    return {CLOCK_MONOTONIC, time.time_since_epoch()};
}

PathTime PathTime::MonotonicMicroseconds(std::uint64_t microseconds)
{
    return {CLOCK_MONOTONIC, std::chrono::microseconds(microseconds)};
}

namespace {

// The steady clock is CLOCK_MONOTONIC; a time on another clock is moved by how far that clock
// is from ours now.
PresentationTime OnOurClock(const PathTime& at)
{
    if (at.clock == CLOCK_MONOTONIC)
        return PresentationTime(at.time);
    timespec theirs{};
    if (clock_gettime(at.clock, &theirs) != 0)
        return PresentationClock::Clock::now();
    const auto ours = PresentationClock::Clock::now();
    const auto theirsNow =
        std::chrono::seconds(theirs.tv_sec) + std::chrono::nanoseconds(theirs.tv_nsec);
    return ours - (theirsNow - at.time);
}

} // namespace

PresentationClock& PresentationClock::Instance()
{
    static PresentationClock clock;
    return clock;
}

PresentationClock::PresentationClock() = default;
PresentationClock::~PresentationClock() = default;

PresentationPath& PresentationClock::Path()
{
    if (!path_)
        UsePath(MakePlatformPath(*this));
    return *path_;
}

void PresentationClock::UsePath(std::unique_ptr<PresentationPath> path)
{
    path_ = std::move(path);
    pacing_ = path_ ? std::make_unique<Pacing>(path_->Reports(), path_->HoldsFrames()) : nullptr;
    holdFor_ = -1ns;
    waitFollowsCommit_ = false;
    silent_ = false;
    lateReports_ = 0;
    lastPaintAt_ = {};
    pacedCommit_ = false;
    lastCommitPaced_ = false;
}

void PresentationClock::Prepare(QWidget& window)
{
    Path().Prepare(window);
}

PresentationClock::LastFrame PresentationClock::Last() const
{
    if (!pacing_)
        return {};
    return {.number = lastCommitted_,
            .committed = lastCommittedAt_,
            .onScreen = pacing_->LastOnScreen(),
            .reported = pacing_->LastShown()};
}

std::chrono::nanoseconds PresentationClock::FrameLength() const
{
    return pacing_ ? pacing_->FrameLength() : 0ns;
}

std::uint64_t PresentationClock::StartFrame(QWidget& window, bool committed)
{
    const std::uint64_t frame = ++frames_;
    Path().BeginFrame(window, frame, committed);
    return frame;
}

void PresentationClock::FinishFrame(QWidget& window, std::uint64_t frame, PresentationTime started,
                                    bool committed)
{
    pacing_->Sent(frame, started, committed);
    if (committed) {
        lastCommitted_ = frame;
        lastCommittedAt_ = started;
    }
    path_->EndFrame(window, frame, committed);
}

void PresentationClock::Commit(QWidget& window)
{
    TaskScheduling::Instance().FrameCommitted();
    // A task's first change comes right after the event loop's frames of the click that began
    // it. A compositor that is still busy with those shows the change a frame or two later than
    // the changes after it, which it meets idle; where it says nothing of its frames, nothing
    // tells the clock so, and the first showing would be that much short. The change waits
    // until those frames are surely shown, without serving the desktop, which would paint it
    // ahead of time.
    lastCommitPaced_ = std::exchange(pacedCommit_, false);
    if (!lastCommitPaced_ && Path().CompositorUnseen()) {
        const auto settled = lastPaintAt_ + kSettle;
        const auto now = Clock::now();
        if (now < settled)
            std::this_thread::sleep_for(settled - now);
    }
    committing_ = true;
    auto started = Clock::now();
    const std::uint64_t frame = StartFrame(window, true);
    // Controls that were shown, hidden or changed ask for their repaint through posted events:
    // deliver those and paint everything that is out of date into the window. Repainting what
    // did not change would only delay the frame (the 96 px title alone takes most of a
    // millisecond, being drawn from its outlines).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    // A frame the path holds back is sent when it is due (as reports that came in while it was
    // painted place it), and its time to the screen counts from then; any other counts from the
    // start of its painting.
    if (path_->HoldsFrames()) {
        if (holdFor_ >= 0ns)
            ServeUntilChangeDue(holdFor_, 0ns);
        started = Clock::now();
    }
    holdFor_ = -1ns;
    FinishFrame(window, frame, started, true);
    committing_ = false;
    waitFollowsCommit_ = true;
}

void PresentationClock::BeginPaint(QWidget& window)
{
    if (!committing_ && path_) {
        paintFrame_ = StartFrame(window, false);
        pacedCommit_ = false;
    }
}

void PresentationClock::EndPaint(QWidget& window)
{
    if (!committing_ && path_ && paintFrame_ != 0) {
        lastPaintAt_ = Clock::now();
        FinishFrame(window, std::exchange(paintFrame_, 0), lastPaintAt_, false);
    }
}

void PresentationClock::Presented(std::uint64_t frame, PathTime at, Report report,
                                  std::chrono::nanoseconds frameLength)
{
    if (!pacing_)
        return;
    silent_ = false;
    pacing_->Reported(frame, OnOurClock(at), report, frameLength);
}

void PresentationClock::Wait(std::chrono::nanoseconds length)
{
    length = std::max(length, std::chrono::nanoseconds::zero());
    if (!waitFollowsCommit_ || !pacing_) {
        Serve(Clock::now() + length);
        return;
    }
    waitFollowsCommit_ = false;
    // What the path has said so far decides how to wait.
    path_->Poll();
    // Where frames reach the screen within the length, this one's report is waited for; where
    // they take longer, the change goes by the estimate, before the frame is shown.
    if (path_->HoldsFrames()) {
        if (!silent_)
            silent_ = !AwaitReport(lastCommittedAt_ + length + kReportPatience);
    } else if (path_->Reports() && lateReports_ < kLateReportsToStop &&
               pacing_->ReachesWithin(length)) {
        // A task's first frame may come later than any estimate while the compositor wakes
        // (xfwm4 takes a frame longer): only the frames within a task tell that reports come
        // after the next frame.
        const bool heard = AwaitReport(pacing_->ChangeDue(length) + kLateReportPatience);
        if (heard)
            lateReports_ = 0;
        else if (lastCommitPaced_)
            ++lateReports_;
    }
    ServeUntilChangeDue(length, path_->HoldsFrames() ? kPaintAhead : 0ns);
    pacedCommit_ = true;
    // The next Refresh paints ahead and holds the frame back until it is due.
    if (path_->HoldsFrames())
        holdFor_ = length;
}

// Serves the desktop and reads the display path until `left()`, asked after each read, is no
// longer positive, sleeping for that long at most and for `slice()` at a time. Sleeping to the
// very end rather than spinning through it: a thread that spins loses its place to other busy
// processes and wakes later when the machine is loaded.
template <class Left, class Slice>
void PresentationClock::ServeWhile(Left left, Slice slice)
{
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (path_)
            path_->Poll();
        const std::chrono::nanoseconds remaining = left();
        if (remaining <= 0ns)
            return;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(remaining, slice()));
    }
}

void PresentationClock::ServeUntilChangeDue(std::chrono::nanoseconds length,
                                            std::chrono::nanoseconds lead)
{
    // Each report that comes in moves the time the change is due.
    ServeWhile([&] { return pacing_->ChangeDue(length) - lead - Clock::now(); },
               [&] { return pacing_->LastShown() ? kSlice : kReportSlice; });
}

// A change sent before the compositor has drawn the frame before it may keep that frame off the
// screen altogether: on a path that holds frames, holding the next one back holds this one too;
// a Wayland compositor takes the newest of a window's frames when it draws (nested mutter
// takes 6 to 26 ms with a task's first frame, often more than any estimate). So the wait hears
// of this frame first, for as long as a frame that is merely late may take, and then paces
// from the report. A window whose frames a holding path does not draw at all (covered,
// minimised) is waited for once, and not again until the path reports again.
bool PresentationClock::AwaitReport(PresentationTime giveUp)
{
    if (!pacing_->LastReported())
        ServeWhile(
            [&] {
                return pacing_->LastReported() ? std::chrono::nanoseconds::zero()
                                               : giveUp - Clock::now();
            },
            [] { return kReportSlice; });
    return pacing_->LastReported();
}

void PresentationClock::Serve(PresentationTime until)
{
    ServeWhile([&] { return until - Clock::now(); }, [] { return kSlice; });
}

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
// How long a wait gives the display path to report a frame before it estimates when the frame
// reached the screen. A window that is not on the screen at all (minimised, on another
// workspace) may never be reported; after one such frame the clock stops waiting for reports
// until the path reports again.
constexpr auto kReportTimeout = 100ms;
// A frame committed this long after the last one was reported is a task's first: the display
// path was idle and may take longer to show it than the frames that follow.
constexpr auto kIdleGap = 1s;
// The frame of a usual screen, 60 Hz, for compositors that do not say theirs.
constexpr std::chrono::nanoseconds kUsualFrame = 16'667us;
// On a path that can hold a painted frame back, the next change is painted this long before it
// is due, so that painting on a busy machine does not delay it.
constexpr auto kPaintAhead = 4ms;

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
        path_ = MakeWaylandPath(*this);
    if (!path_)
        path_ = MakeX11Path(*this);
    if (!path_)
        path_ = MakeServerRoundTrip(*this);
    return *path_;
}

void PresentationClock::UsePath(std::unique_ptr<PresentationPath> path)
{
    path_ = std::move(path);
}

void PresentationClock::Prepare(QWidget& window)
{
    Path().Prepare(window);
}

std::uint64_t PresentationClock::StartFrame(QWidget& window)
{
    const std::uint64_t frame = ++frames_;
    Path().BeginFrame(window, frame);
    return frame;
}

void PresentationClock::FinishFrame(QWidget& window, std::uint64_t frame, PresentationTime started)
{
    inFlight_[frame % kInFlight] = {frame, started, committing_};
    path_->EndFrame(window, frame);
}

void PresentationClock::Commit(QWidget& window)
{
    TaskScheduling::Instance().FrameCommitted();
    committing_ = true;
    auto started = Clock::now();
    const std::uint64_t frame = StartFrame(window);
    // Controls that were shown, hidden or changed ask for their repaint through posted events:
    // deliver those and paint everything that is out of date into the window. Repainting what
    // did not change would only delay the frame (the 96 px title alone takes most of a
    // millisecond, being drawn from its outlines).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    // A frame the path holds back until it is complete goes out when it is due.
    // A frame the path holds back is sent when it is due, and its time to the screen counts
    // from then; any other counts from the start of its painting.
    if (path_->HoldsFrames()) {
        if (releaseAt_ > Clock::now())
            Serve(releaseAt_);
        started = Clock::now();
    }
    releaseAt_ = {};
    last_ = {.number = frame, .committed = started};
    FinishFrame(window, frame, started);
    committing_ = false;
    waitFollowsCommit_ = true;
}

void PresentationClock::BeginPaint(QWidget& window)
{
    if (!committing_ && path_)
        paintFrame_ = StartFrame(window);
}

void PresentationClock::EndPaint(QWidget& window)
{
    if (!committing_ && path_ && paintFrame_ != 0)
        FinishFrame(window, std::exchange(paintFrame_, 0), Clock::now());
}

void PresentationClock::Presented(std::uint64_t frame, PresentationTime onScreen,
                                  std::chrono::nanoseconds frameLength)
{
    if (frameLength > 0ns)
        frameLength_ = frameLength;
    silent_ = false;
    const InFlight& sent = inFlight_[frame % kInFlight];
    if (sent.frame == frame) {
        // What a frame took tells what the next will take, unless it was the process's first
        // (which fills the caches), followed an idle spell (which wakes the path) or was sent
        // within a frame of the last one shown (the compositor waited for its next frame).
        // Where the server's answer is the screen, only the frames of handlers count: theirs
        // are the small updates that the next frame will be.
        const auto sinceLastShown = sent.committed - lastReport_;
        const bool counts = path_->Reports() ? sinceLastShown >= std::max(frameLength_, kUsualFrame)
                                             : sent.byCommit;
        if (!warm_)
            warm_ = true;
        else if (counts && sinceLastShown < kIdleGap)
            NoteLatency(onScreen - sent.committed);
    }
    lastReport_ = onScreen;
    // A report covers every frame up to the one it names.
    if (frame < last_.number || last_.reported)
        return;
    last_.onScreen = onScreen;
    last_.reported = true;
}

void PresentationClock::NoteLatency(std::chrono::nanoseconds latency)
{
    latencies_[latencyCount_ % kLatenciesKept] = latency;
    ++latencyCount_;
}

std::chrono::nanoseconds PresentationClock::ExpectedLatency() const
{
    const int known = std::min(latencyCount_, kLatenciesKept);
    if (known == 0)
        return 0ns;
    // A compositor that is handed a finished frame shows it no sooner than it takes, and later
    // when it has just drawn one and waits for its next frame: the quickest recent frame tells
    // how long it takes. Elsewhere the usual frame does.
    const auto* begin = latencies_;
    const auto* end = latencies_ + known;
    if (path_ && path_->HoldsFrames())
        return *std::min_element(begin, end);
    std::chrono::nanoseconds sorted[kLatenciesKept];
    std::copy(begin, end, sorted);
    std::nth_element(sorted, sorted + known / 2, sorted + known);
    return sorted[known / 2];
}

void PresentationClock::Wait(std::chrono::nanoseconds length)
{
    length = std::max(length, std::chrono::nanoseconds::zero());
    if (!waitFollowsCommit_) {
        Serve(Clock::now() + length);
        return;
    }
    waitFollowsCommit_ = false;
    if (!last_.reported && !silent_)
        AwaitPresentation(last_.committed + kReportTimeout);
    if (!last_.reported) {
        // Never reported: the frame is taken to have reached the screen as the recent ones did.
        silent_ = path_->Reports();
        last_.onScreen = last_.committed + ExpectedLatency();
    }
    const PresentationTime due =
        NextChangeDue(last_.onScreen, length, frameLength_, ExpectedLatency());
    if (path_->HoldsFrames()) {
        // The next Refresh paints ahead and holds the frame back until it is due.
        releaseAt_ = due;
        Serve(due - kPaintAhead);
    } else {
        Serve(due);
    }
}

void PresentationClock::AwaitPresentation(PresentationTime until)
{
    while (!last_.reported && Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        path_->Poll();
        if (!last_.reported)
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 100us));
    }
}

PresentationTime NextChangeDue(PresentationTime shown, std::chrono::nanoseconds length,
                               std::chrono::nanoseconds frame, std::chrono::nanoseconds latency)
{
    if (frame <= std::chrono::nanoseconds::zero()) {
        // A screen that follows each change: the change is sent as long before it is due as the
        // recent ones took to get there.
        return shown + length - std::min(latency, length);
    }
    // A screen that shows whole frames: the change is aimed at the frame nearest to the length
    // asked for, never at the one already showing, and sent at least half a frame before that
    // frame begins, so that it is in it whenever in that half the compositor takes it.
    const auto frames = std::max<std::int64_t>(1, (length + frame / 2) / frame);
    const std::chrono::nanoseconds shownFor = frames * frame;
    return shown + shownFor - std::min(std::max(latency, frame / 2), shownFor);
}

void PresentationClock::Serve(PresentationTime until)
{
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (path_)
            path_->Poll();
        const auto left = until - Clock::now();
        if (left <= 0ns)
            return;
        // Sleeping to the very end rather than spinning through it: a thread that spins loses
        // its place to other busy processes and wakes later when the machine is loaded.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kSlice));
    }
}

// The presentation clock and the pacing of waits against it.
#include "presentation_clock.h"

#include "clock_log.h"
#include "presentation_path.h"
#include "task_scheduling.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

#include <algorithm>
#include <string>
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
    model_ = path_ ? std::make_unique<FrameModel>(path_->Profile()) : nullptr;
    holdFor_.reset();
    waitFollowsCommit_ = false;
    pacedCommit_ = false;
}

void PresentationClock::Prepare(QWidget& window)
{
    Path().Prepare(window);
}

PresentationClock::LastFrame PresentationClock::Last() const
{
    if (!model_)
        return {};
    return {.number = lastCommitted_,
            .committed = lastCommittedAt_,
            .onScreen = model_->LastOnScreen(),
            .reported = model_->LastShown()};
}

std::chrono::nanoseconds PresentationClock::FrameLength() const
{
    return model_ ? model_->FrameLength() : 0ns;
}

std::uint64_t PresentationClock::StartFrame(QWidget& window, bool committed)
{
    const std::uint64_t frame = ++frames_;
    Path().BeginFrame(window, frame, committed);
    return frame;
}

void PresentationClock::FinishFrame(QWidget& window, std::uint64_t frame, PresentationTime started,
                                    bool committed, bool released)
{
    qCDebug(lcClockEvents, "sent %llu at=%lld committed=%s released=%s",
            static_cast<unsigned long long>(frame),
            static_cast<long long>(started.time_since_epoch().count()), committed ? "yes" : "no",
            released ? "yes" : "no");
    model_->Sent(frame, started, committed, released);
    if (committed) {
        lastCommitted_ = frame;
        lastCommittedAt_ = started;
    }
    path_->EndFrame(window, frame, committed);
}

void PresentationClock::Commit(QWidget& window)
{
    TaskScheduling::Instance().FrameCommitted();
    Path();
    // A change that no wait released (a task's first, right after the event loop's frames of
    // the click) goes once those frames are latched. Where the compositor is unseen, that is
    // taken to be kSettle after the last was sent; the clock sleeps without serving the
    // desktop, which would paint the change ahead of time.
    const bool released = std::exchange(pacedCommit_, false);
    if (!released) {
        const auto settled = model_->EventLoopSettled();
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
    // A frame the path holds back is sent when it is released, and its time to the screen
    // counts from then; any other counts from the start of its painting.
    if (const auto length = std::exchange(holdFor_, std::nullopt)) {
        ServeUntilReleased(*length, 0ns);
        Release(*length);
        started = Clock::now();
    }
    FinishFrame(window, frame, started, true, released);
    committing_ = false;
    waitFollowsCommit_ = true;
}

void PresentationClock::BeginPaint(QWidget& window)
{
    if (!committing_ && path_) {
        // A frame held for the next Refresh that did not come (the handler returned): its
        // showing ends with this frame of the event loop.
        if (const auto length = std::exchange(holdFor_, std::nullopt))
            Release(*length);
        paintFrame_ = StartFrame(window, false);
        pacedCommit_ = false;
    }
}

void PresentationClock::EndPaint(QWidget& window)
{
    if (!committing_ && path_ && paintFrame_ != 0)
        FinishFrame(window, std::exchange(paintFrame_, 0), Clock::now(), false);
}

void PresentationClock::Latched(std::uint64_t frame, PathTime at)
{
    if (!model_)
        return;
    const PresentationTime ours = OnOurClock(at);
    qCDebug(lcClockEvents, "latched %llu at=%lld", static_cast<unsigned long long>(frame),
            static_cast<long long>(ours.time_since_epoch().count()));
    model_->Latched(frame, ours);
}

void PresentationClock::Shown(std::uint64_t frame, PathTime at, std::chrono::nanoseconds refresh,
                              std::optional<std::uint64_t> sequence, bool vsync)
{
    if (!model_)
        return;
    const PresentationTime ours = OnOurClock(at);
    qCDebug(lcClockEvents, "shown %llu at=%lld refresh=%.3f sequence=%s vsync=%s",
            static_cast<unsigned long long>(frame),
            static_cast<long long>(ours.time_since_epoch().count()),
            std::chrono::duration<double, std::milli>(refresh).count(),
            sequence ? std::to_string(*sequence).c_str() : "-", vsync ? "yes" : "no");
    const auto revised = model_->Reported(frame, {.at = ours,
                                                  .refresh = refresh,
                                                  .sequence = sequence.value_or(0),
                                                  .sequenced = sequence.has_value(),
                                                  .vsync = vsync});
    if (revised)
        LogShowing("revised", *revised);
}

void PresentationClock::Discarded(std::uint64_t frame)
{
    if (!model_)
        return;
    qCDebug(lcClockEvents, "discarded %llu", static_cast<unsigned long long>(frame));
    if (const auto revised = model_->Discarded(frame))
        LogShowing("revised", *revised);
}

void PresentationClock::Wait(std::chrono::nanoseconds length)
{
    length = std::max(length, std::chrono::nanoseconds::zero());
    if (!waitFollowsCommit_ || !model_) {
        Serve(Clock::now() + length);
        return;
    }
    waitFollowsCommit_ = false;
    if (model_->Profile().holdsFrames) {
        // The next Refresh paints ahead, and holds the frame back until it is released.
        ServeUntilReleased(length, kPaintAhead);
        holdFor_ = length;
    } else {
        ServeUntilReleased(length, 0ns);
        Release(length);
    }
    pacedCommit_ = true;
}

void PresentationClock::Release(std::chrono::nanoseconds length)
{
    LogShowing("showing", model_->Release(length, Clock::now()));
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

void PresentationClock::ServeUntilReleased(std::chrono::nanoseconds length,
                                           std::chrono::nanoseconds lead)
{
    // Each report that comes in moves the time the change is due; past that, the wait is for the
    // last frame's latch, which comes with the path's events.
    ServeWhile(
        [&] {
            const auto now = Clock::now() + lead;
            if (model_->Released(length, now))
                return 0ns;
            return std::max<std::chrono::nanoseconds>(model_->ChangeDue(length) - now,
                                                      kReportSlice);
        },
        [&] { return model_->LastShown() ? kSlice : kReportSlice; });
}

void PresentationClock::Serve(PresentationTime until)
{
    ServeWhile([&] { return until - Clock::now(); }, [] { return kSlice; });
}

// The floor client as a native Wayland client: an xdg-shell toplevel of shm buffers, each change
// timed by the compositor's presentation feedback.
//
// Each change after a task's first is due one showing's length after the change before it was
// presented. Before the first task the client learns from the feedback the output's frame (the
// refresh it states, or else the one its presentation times keep) and whether a commit after a
// pause is presented on that grid too. On a grid, the change is due the nearest whole number of
// frames later, and is committed on the frame callback, or by the clock, whose frame by the
// latency learnt from the feedback comes nearest its due time; with FLOOR_FRAME_LOOP=1 every
// frame callback while a change waits is answered with a commit that asks for the next one, so
// that the client hears of every frame (a compositor that stops answering is met with the clock
// at the same time). Without a grid, where the compositor starts a frame when a commit comes, the
// change is committed by the clock, the latency from idle ahead of its due time. Either way a
// change waits until the compositor has taken the one before (its frame callback), and until a
// change's feedback has come the next one is reckoned from its expected presentation; a
// presentation reported long after its commit times nothing.
#include "floor_display.h"
#include "floor_picture.h"

#include "presentation-time-client-protocol.h"
#include "xdg-shell-client-protocol.h"
#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <vector>

namespace {

// Until feedback says otherwise.
constexpr std::int64_t kAssumedFrame = 16667 * 1000;
// The latest a commit's presentation can be reported to have come and still time it.
constexpr std::int64_t kLatestPresentation = 100 * kMs;
// How long a change that the compositor has not yet taken holds back the next one at most.
constexpr std::int64_t kLatchTimeout = 200 * kMs;
// Frames committed before the first task, so that the first task finds the latency known: one
// after another on frame callbacks, then now and then from idle.
constexpr int kWarmUpFrames = 30;
constexpr int kWarmUpIdleFrames = 10;

class WaylandDisplay final : public FloorDisplay {
public:
    WaylandDisplay() = default;
    ~WaylandDisplay() override
    {
        for (auto& buffer : buffers_)
            wl_buffer_destroy(buffer.buffer);
        if (toplevel_)
            xdg_toplevel_destroy(toplevel_);
        if (xdgSurface_)
            xdg_surface_destroy(xdgSurface_);
        if (surface_)
            wl_surface_destroy(surface_);
        if (presentation_)
            wp_presentation_destroy(presentation_);
        if (wmBase_)
            xdg_wm_base_destroy(wmBase_);
        if (shm_)
            wl_shm_destroy(shm_);
        if (compositor_)
            wl_compositor_destroy(compositor_);
        if (registry_)
            wl_registry_destroy(registry_);
        if (display_)
            wl_display_disconnect(display_);
    }

    bool Connect(std::string& error)
    {
        display_ = wl_display_connect(nullptr);
        if (!display_) {
            error = "no Wayland display";
            return false;
        }
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        wl_display_roundtrip(display_);
        if (!compositor_ || !shm_ || !wmBase_) {
            error = "the compositor lacks wl_compositor, wl_shm or xdg_wm_base";
            return false;
        }
        // The presentation clock's id.
        wl_display_roundtrip(display_);
        surface_ = wl_compositor_create_surface(compositor_);
        xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
        xdg_surface_add_listener(xdgSurface_, &kXdgSurfaceListener, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        xdg_toplevel_add_listener(toplevel_, &kToplevelListener, this);
        xdg_toplevel_set_title(toplevel_, "floor");
        xdg_toplevel_set_app_id(toplevel_, "floor-client");
        xdg_toplevel_set_min_size(toplevel_, floor_picture::kWidth, floor_picture::kHeight);
        xdg_toplevel_set_max_size(toplevel_, floor_picture::kWidth, floor_picture::kHeight);
        wl_surface_commit(surface_);
        while (!configured_)
            if (wl_display_dispatch(display_) < 0) {
                error = "the compositor went away before the window was configured";
                return false;
            }
        // The first frame, then frames of the same picture until the latency is known.
        Commit(false, false);
        for (int frame = 0; frame < kWarmUpFrames && !closed_; ++frame) {
            if (!WaitForCallback(ClockNs(clock_) + kLatchTimeout))
                break;
            Commit(false, true);
        }
        WaitForFeedback(ClockNs(clock_) + kLatchTimeout);
        LearnFrame();
        const std::optional<std::int64_t> gridBase = lastShown_;
        // With FLOOR_FRAME_LOOP=1, the waits on a grid answer every frame callback with a
        // commit of nothing new, where the compositor answers those with frame callbacks.
        const char* loop = std::getenv("FLOOR_FRAME_LOOP");
        if (loop && *loop == '1') {
            RequestFrame();
            frameLoop_ = WaitForCallback(ClockNs(clock_) + 3 * FrameInterval()).has_value();
        }
        // Then from idle, at uneven times: where these too are presented on the grid of the
        // frames before, the output shows whole frames; where they are presented as they come,
        // a compositor that starts its frames when it is idle does not.
        std::uint32_t random = 12345;
        int onGrid = 0;
        int timed = 0;
        for (int frame = 0; frame < kWarmUpIdleFrames && !closed_; ++frame) {
            random = random * 1103515245u + 12345u;
            const std::int64_t gap = 2 * FrameInterval() + (random >> 16) % 20 * kMs;
            ReadUntil(ClockNs(clock_) + gap);
            Commit(false, false);
            WaitForFeedback(ClockNs(clock_) + kLatchTimeout);
            if (lastShown_ && gridBase && Refresh() > 0) {
                ++timed;
                const double frames =
                    static_cast<double>(*lastShown_ - *gridBase) / static_cast<double>(Refresh());
                onGrid += std::abs(frames - std::round(frames)) < 0.2 ? 1 : 0;
            }
        }
        // A compositor that reports the presentations of commits from idle only long after
        // (sway) leaves the grid of the frames before as all there is to go by.
        grid_ = Refresh() > 0 && onGrid * 10 >= timed * 9;
        return !closed_;
    }

    int Fd() const override { return wl_display_get_fd(display_); }

    bool Service() override
    {
        if (wl_display_dispatch(display_) < 0)
            return false;
        wl_display_flush(display_);
        return !closed_;
    }

    std::string Description() const override
    {
        char text[200];
        if (!presentation_)
            std::snprintf(text, sizeof text, "native Wayland, no presentation feedback");
        else if (grid_)
            std::snprintf(
                text, sizeof text,
                "native Wayland, presented on a grid of %.2f ms frames (%s): each change "
                "committed %s nearest its due time (%.2f ms ahead)",
                static_cast<double>(Refresh()) / kMs,
                refresh_ > 0 ? "stated" : "learnt from the presentation times",
                frameLoop_ ? "on the frame callback" : "by the clock, at the frame",
                static_cast<double>(frameLoop_ ? MedianOf(callbackLatency_, 0) : IdleLatency()) /
                    kMs);
        else
            std::snprintf(text, sizeof text,
                          "native Wayland, presented when committed (%s): each change committed "
                          "%.2f ms ahead of its due time, once the one before is taken",
                          refresh_ > 0 ? "frames start when idle" : "no refresh stated",
                          static_cast<double>(IdleLatency()) / kMs);
        return text;
    }

    std::string RunTask(int shows, int durationMs) override
    {
        const std::int64_t duration = durationMs * kMs;
        presented_ = 0;
        discarded_ = 0;
        int byTimer = 0;
        // The task's first change goes at once, as a click's would.
        Commit(true, false);
        for (int change = 1; change < 2 * shows && !closed_ && !grid_; ++change) {
            // Without a grid the compositor starts a frame when a commit comes: each change is
            // committed by the clock, the latency from idle ahead of its due time, once the
            // compositor has taken the change before.
            if (!latched_)
                WaitForCallback(lastCommit_ + kLatchTimeout);
            // Reckoned again whenever the feedback of the change before comes.
            std::int64_t due = 0;
            std::int64_t latency = 0;
            do {
                due = LastShownTime() + duration;
                latency = IdleLatency();
            } while (ReadEvents(due - latency) && !closed_);
            Trace("commit by the clock", change, due, latency, 0);
            Commit(change % 2 == 0, false);
        }
        for (int change = 1; change < 2 * shows && !closed_ && grid_; ++change) {
            bool committed = false;
            while (!committed && !closed_) {
                const std::int64_t base = LastShownTime();
                const std::int64_t frames =
                    std::max<std::int64_t>(1, std::llround(static_cast<double>(duration) /
                                                           static_cast<double>(Refresh())));
                const std::int64_t due = base + frames * Refresh();
                const std::int64_t interval = FrameInterval();
                // A frame callback flowing comes within a frame; the timer only covers its
                // absence, and where commits of nothing new go unanswered, it is the rule: a
                // commit at any time of a frame, by the latency from idle.
                const bool flowing = frameLoop_ && callbacksFlowing_;
                const std::int64_t latency =
                    flowing ? MedianOf(callbackLatency_, interval) : IdleLatency();
                const std::int64_t timer = due - latency + (flowing ? interval : 0);
                // A change the compositor has not yet taken holds the next one back; a frame
                // callback asked for and not come within two frames is noticed then.
                std::int64_t wake = latched_ ? timer : std::max(timer, lastCommit_ + kLatchTimeout);
                if (flowing && callbackPending_)
                    wake = std::min(wake, callbackRequested_ + 2 * interval + 1);
                const auto callback = WaitForCallback(wake);
                const std::int64_t now = ClockNs(clock_);
                const bool latched = latched_ || now - lastCommit_ > kLatchTimeout;
                if (callback && latched && *callback + latency >= due - interval / 2) {
                    Trace("commit on callback", change, due, latency, interval);
                    Commit(change % 2 == 0, true);
                    committed = true;
                } else if (!callback && now >= timer && latched) {
                    Trace("commit by timer", change, due, latency, interval);
                    Commit(change % 2 == 0, false);
                    committed = true;
                    ++byTimer;
                } else if (callback && frameLoop_) {
                    // Not yet: ask for the next frame.
                    RequestFrame();
                }
            }
        }
        WaitForFeedback(ClockNs(clock_) + duration + kLatchTimeout);
        char text[120];
        std::snprintf(text, sizeof text, "presented %d discarded %d by-timer %d", presented_,
                      discarded_, byTimer);
        return text;
    }

private:
    struct Buffer {
        wl_buffer* buffer = nullptr;
        bool numberShown = false;
        bool busy = false;
    };
    struct Feedback {
        WaylandDisplay* self;
        std::int64_t committed;
        bool onCallback;
        std::int64_t expected;
    };

    Buffer& FreeBuffer(bool numberShown)
    {
        for (auto& buffer : buffers_)
            if (!buffer.busy && buffer.numberShown == numberShown)
                return buffer;
        const int stride = floor_picture::kWidth * 4;
        const int size = stride * floor_picture::kHeight;
        const int fd = memfd_create("floor-buffer", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, size) != 0)
            std::abort();
        void* memory =
            mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            std::abort();
        const auto pixels = floor_picture::Pixels(numberShown);
        std::memcpy(memory, pixels.data(), static_cast<size_t>(size));
        munmap(memory, static_cast<size_t>(size));
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, size);
        Buffer buffer;
        buffer.buffer = wl_shm_pool_create_buffer(
            pool, 0, floor_picture::kWidth, floor_picture::kHeight, stride, WL_SHM_FORMAT_XRGB8888);
        buffer.numberShown = numberShown;
        wl_shm_pool_destroy(pool);
        close(fd);
        buffers_.push_back(buffer);
        wl_buffer_add_listener(buffers_.back().buffer, &kBufferListener, this);
        return buffers_.back();
    }

    // With FLOOR_TRACE set, each decision and report on the standard error.
    void Trace(const char* what, int change, std::int64_t due, std::int64_t latency,
               std::int64_t interval) const
    {
        if (trace_)
            std::fprintf(stderr, "%.3f %s %d due %.3f latency %.3f interval %.3f\n",
                         static_cast<double>(ClockNs(clock_)) / kMs, what, change,
                         static_cast<double>(due) / kMs, static_cast<double>(latency) / kMs,
                         static_cast<double>(interval) / kMs);
    }

    // A new frame of the picture, with a frame callback and a presentation feedback.
    void Commit(bool numberShown, bool onCallback)
    {
        Buffer& buffer = FreeBuffer(numberShown);
        buffer.busy = true;
        wl_surface_attach(surface_, buffer.buffer, 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, floor_picture::kWidth, floor_picture::kHeight);
        const std::int64_t now = ClockNs(clock_);
        if (presentation_) {
            auto* feedback = wp_presentation_feedback(presentation_, surface_);
            const std::int64_t latency =
                onCallback ? MedianOf(callbackLatency_, FrameInterval()) : IdleLatency();
            wp_presentation_feedback_add_listener(
                feedback, &kFeedbackListener, new Feedback{this, now, onCallback, now + latency});
            ++feedbackPending_;
            expectedShown_ = now + latency;
            lastShown_.reset();
        } else {
            lastShown_ = now + FrameInterval();
        }
        lastCommit_ = now;
        latched_ = false;
        RequestFrameAndCommit();
    }

    // A commit of nothing new that asks for the next frame callback.
    void RequestFrame() { RequestFrameAndCommit(); }

    void RequestFrameAndCommit()
    {
        wl_callback* callback = wl_surface_frame(surface_);
        wl_callback_add_listener(callback, &kFrameListener, this);
        callbackPending_ = true;
        callbackRequested_ = ClockNs(clock_);
        wl_surface_commit(surface_);
        wl_display_flush(display_);
    }

    // When the last change committed was, or is expected to be, on the screen.
    std::int64_t LastShownTime() const { return lastShown_.value_or(expectedShown_); }

    // From a commit made when idle to its presentation: as learnt, or else as for a commit on a
    // frame callback, or else a frame. The same estimate both reckons when a change was shown
    // before its feedback comes and how far ahead the next is committed.
    // The frame the compositor states, or else the one learnt from its presentation times.
    std::int64_t Refresh() const { return refresh_ > 0 ? refresh_ : learntFrame_; }

    // Where the compositor states no refresh: the presentations of the frames committed one
    // after another on frame callbacks, whole frames apart, give it.
    void LearnFrame()
    {
        if (refresh_ > 0 || presentedTimes_.size() < 10)
            return;
        std::deque<std::int64_t> intervals;
        for (size_t i = 1; i < presentedTimes_.size(); ++i)
            intervals.push_back(presentedTimes_[i] - presentedTimes_[i - 1]);
        const std::int64_t frame = MedianOf(intervals, 0);
        if (frame < 4 * kMs)
            return;
        // The mean of the single frames, finer than their median.
        size_t whole = 0;
        std::int64_t sum = 0;
        std::int64_t single = 0;
        for (const std::int64_t interval : intervals) {
            const double frames = static_cast<double>(interval) / static_cast<double>(frame);
            whole += frames > 0.5 && std::abs(frames - std::round(frames)) < 0.2 ? 1 : 0;
            if (std::abs(frames - 1) < 0.2) {
                sum += interval;
                ++single;
            }
        }
        if (whole * 10 >= intervals.size() * 9 && single > 0)
            learntFrame_ = sum / single;
    }

    std::int64_t IdleLatency() const
    {
        return MedianOf(idleLatency_, MedianOf(callbackLatency_, FrameInterval()));
    }

    std::int64_t FrameInterval() const
    {
        return Refresh() > 0 ? Refresh() : MedianOf(callbackIntervals_, kAssumedFrame);
    }

    // Reads events until a frame callback comes (its time) or the deadline passes.
    std::optional<std::int64_t> WaitForCallback(std::int64_t deadline)
    {
        callbackCame_.reset();
        while (!callbackCame_ && !closed_) {
            if (!ReadEvents(deadline))
                break;
        }
        if (!callbackCame_ && callbackPending_ &&
            ClockNs(clock_) - callbackRequested_ > 2 * FrameInterval())
            callbacksFlowing_ = false;
        return callbackCame_;
    }

    // Reads events until the time.
    void ReadUntil(std::int64_t time)
    {
        while (!closed_ && ReadEvents(time)) {
        }
    }

    void WaitForFeedback(std::int64_t deadline)
    {
        while (feedbackPending_ > 0 && !closed_)
            if (!ReadEvents(deadline))
                break;
    }

    // One round of reading the connection; false once the deadline has passed.
    bool ReadEvents(std::int64_t deadline)
    {
        while (wl_display_prepare_read(display_) != 0)
            wl_display_dispatch_pending(display_);
        wl_display_flush(display_);
        const std::int64_t left = deadline - ClockNs(clock_);
        if (left <= 0) {
            wl_display_cancel_read(display_);
            return false;
        }
        pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
        // Short of the deadline, then the last two milliseconds or less by the clock: poll's
        // milliseconds are too coarse for it.
        const int timeout =
            left > 2 * kMs ? static_cast<int>(std::min<std::int64_t>(left / kMs - 1, 1000)) : 0;
        if (poll(&fd, 1, timeout) > 0 && (fd.revents & POLLIN)) {
            if (wl_display_read_events(display_) < 0) {
                closed_ = true;
                return false;
            }
        } else {
            wl_display_cancel_read(display_);
            if (timeout == 0) {
                const timespec until{static_cast<time_t>(deadline / 1000000000),
                                     static_cast<long>(deadline % 1000000000)};
                while (clock_nanosleep(static_cast<clockid_t>(clock_), TIMER_ABSTIME, &until,
                                       nullptr) == EINTR) {
                }
            }
        }
        if (wl_display_dispatch_pending(display_) < 0)
            closed_ = true;
        return true;
    }

    void OnFrame(wl_callback* callback)
    {
        wl_callback_destroy(callback);
        const std::int64_t now = ClockNs(clock_);
        if (lastCallback_ > 0 && now - lastCallback_ < 200 * kMs)
            Remember(callbackIntervals_, now - lastCallback_);
        lastCallback_ = now;
        callbackPending_ = false;
        callbacksFlowing_ = true;
        latched_ = true;
        callbackCame_ = now;
        if (trace_)
            std::fprintf(stderr, "%.3f frame callback, %.3f after the commit\n",
                         static_cast<double>(now) / kMs,
                         static_cast<double>(now - lastCommit_) / kMs);
    }

    void OnPresented(Feedback* feedback, std::int64_t time, std::int64_t refresh)
    {
        --feedbackPending_;
        ++presented_;
        // A time before the commit is no presentation of it, and one long after it a stale
        // report (sway sends some of those in bursts): neither times anything.
        if (time >= feedback->committed && time - feedback->committed <= kLatestPresentation) {
            Remember(feedback->onCallback ? callbackLatency_ : idleLatency_,
                     time - feedback->committed);
            if (feedback->committed == lastCommit_)
                lastShown_ = time;
            presentedTimes_.push_back(time);
            if (presentedTimes_.size() > kWarmUpFrames)
                presentedTimes_.pop_front();
        }
        refresh_ = refresh;
        if (trace_)
            std::fprintf(
                stderr, "%.3f presented %.3f committed %.3f refresh %.3f\n",
                static_cast<double>(ClockNs(clock_)) / kMs, static_cast<double>(time) / kMs,
                static_cast<double>(feedback->committed) / kMs, static_cast<double>(refresh) / kMs);
        delete feedback;
    }

    void OnDiscarded(Feedback* feedback)
    {
        --feedbackPending_;
        ++discarded_;
        delete feedback;
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version)
    {
        auto* self = static_cast<WaylandDisplay*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4)
            self->compositor_ = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0)
            self->shm_ =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
            self->wmBase_ = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(self->wmBase_, &kWmBaseListener, self);
        } else if (std::strcmp(interface, wp_presentation_interface.name) == 0) {
            self->presentation_ = static_cast<wp_presentation*>(
                wl_registry_bind(registry, name, &wp_presentation_interface, 1));
            wp_presentation_add_listener(self->presentation_, &kPresentationListener, self);
        }
    }

    static const wl_registry_listener kRegistryListener;
    static const xdg_wm_base_listener kWmBaseListener;
    static const xdg_surface_listener kXdgSurfaceListener;
    static const xdg_toplevel_listener kToplevelListener;
    static const wp_presentation_listener kPresentationListener;
    static const wl_buffer_listener kBufferListener;
    static const wl_callback_listener kFrameListener;
    static const wp_presentation_feedback_listener kFeedbackListener;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    wl_surface* surface_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    int clock_ = CLOCK_MONOTONIC;
    const bool trace_ = std::getenv("FLOOR_TRACE") != nullptr;
    bool configured_ = false;
    bool closed_ = false;
    std::deque<Buffer> buffers_;

    // The last change committed: when, whether the compositor has taken it (its frame callback
    // came), and when it was or is expected to be presented.
    std::int64_t lastCommit_ = 0;
    bool latched_ = false;
    std::optional<std::int64_t> lastShown_;
    std::int64_t expectedShown_ = 0;
    int feedbackPending_ = 0;

    bool callbackPending_ = false;
    bool callbacksFlowing_ = true;
    std::int64_t callbackRequested_ = 0;
    std::int64_t lastCallback_ = 0;
    std::optional<std::int64_t> callbackCame_;

    // What the feedback taught: the refresh it states (0: none), the time from a commit to its
    // presentation, for commits made on a frame callback and for those made when idle, and the
    // time between frame callbacks.
    std::int64_t refresh_ = 0;
    std::int64_t learntFrame_ = 0;
    std::deque<std::int64_t> presentedTimes_;
    // Whether a change waiting on a grid hears of every frame: commits of nothing new asking
    // for frame callbacks. Off unless asked for: sway's frames go uneven under them.
    bool frameLoop_ = false;
    // Whether the output shows whole frames on a grid the feedback times lie on, when idle too.
    bool grid_ = false;
    std::deque<std::int64_t> callbackLatency_;
    std::deque<std::int64_t> idleLatency_;
    std::deque<std::int64_t> callbackIntervals_;
    int presented_ = 0;
    int discarded_ = 0;
};

const wl_registry_listener WaylandDisplay::kRegistryListener = {
    Global, [](void*, wl_registry*, std::uint32_t) {}};
const xdg_wm_base_listener WaylandDisplay::kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};
const xdg_surface_listener WaylandDisplay::kXdgSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
        xdg_surface_ack_configure(surface, serial);
        static_cast<WaylandDisplay*>(data)->configured_ = true;
    }};
// Bound at version 1: the events later versions added, which releases differ in, do not come.
const xdg_toplevel_listener WaylandDisplay::kToplevelListener = [] {
    xdg_toplevel_listener listener{};
    listener.configure = [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {};
    listener.close = [](void* data, xdg_toplevel*) {
        static_cast<WaylandDisplay*>(data)->closed_ = true;
    };
    return listener;
}();
const wp_presentation_listener WaylandDisplay::kPresentationListener = {
    [](void* data, wp_presentation*, std::uint32_t clock) {
        static_cast<WaylandDisplay*>(data)->clock_ = static_cast<int>(clock);
    }};
const wl_buffer_listener WaylandDisplay::kBufferListener = {[](void* data, wl_buffer* released) {
    for (auto& buffer : static_cast<WaylandDisplay*>(data)->buffers_)
        if (buffer.buffer == released)
            buffer.busy = false;
}};
const wl_callback_listener WaylandDisplay::kFrameListener = {
    [](void* data, wl_callback* callback, std::uint32_t) {
        static_cast<WaylandDisplay*>(data)->OnFrame(callback);
    }};
const wp_presentation_feedback_listener WaylandDisplay::kFeedbackListener = {
    [](void*, struct wp_presentation_feedback*, wl_output*) {},
    [](void* data, struct wp_presentation_feedback* feedback, std::uint32_t secondsHigh,
       std::uint32_t secondsLow, std::uint32_t nanoseconds, std::uint32_t refresh, std::uint32_t,
       std::uint32_t, std::uint32_t) {
        wp_presentation_feedback_destroy(feedback);
        auto* pending = static_cast<Feedback*>(data);
        const auto seconds =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(secondsHigh) << 32) | secondsLow);
        pending->self->OnPresented(pending, seconds * 1000000000 + nanoseconds, refresh);
    },
    [](void* data, struct wp_presentation_feedback* feedback) {
        wp_presentation_feedback_destroy(feedback);
        auto* pending = static_cast<Feedback*>(data);
        pending->self->OnDiscarded(pending);
    }};

} // namespace

std::unique_ptr<FloorDisplay> ConnectWayland(std::string& error)
{
    auto display = std::make_unique<WaylandDisplay>();
    if (!display->Connect(error))
        return nullptr;
    return display;
}

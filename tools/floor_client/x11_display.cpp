// The floor client as an X11 client. On Xwayland, whose Present extension counts the Wayland
// compositor's frames and stamps each with its presentation time, each change is a pixmap
// presented at a target frame counter: a task's first at once, each other one once the one
// before has completed, a whole number of frames after it, the nearest to D. Elsewhere, under a
// compositing manager that reports drawn frames (extended frame synchronisation), each change is
// drawn, by the latency learnt from the reports, to be presented one showing's length after the
// change before was, on the reported refresh's grid where there is one (FLOOR_X11_PRESENT=0 has
// it do so on Xwayland too, where the window manager offers it). Elsewhere the server draws into
// the window directly: each change is drawn at its due time, D after the change before was
// carried out, timed by a round trip to the server.
#include "floor_display.h"
#include "floor_picture.h"

#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpFrames = 20;
constexpr std::int64_t kCompleteTimeout = 2000 * kMs;

void SleepUntil(std::int64_t time)
{
    const timespec until{static_cast<time_t>(time / 1000000000),
                         static_cast<long>(time % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

class X11Display final : public FloorDisplay {
public:
    ~X11Display() override
    {
        if (special_)
            xcb_unregister_for_special_event(connection_, special_);
        if (connection_)
            xcb_disconnect(connection_);
    }

    bool Connect(std::string& error)
    {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_)) {
            error = "no X display";
            return false;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        screen_ = screens.data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {floor_picture::kBackground,
                                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                          floor_picture::kWidth, floor_picture::kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        SetProperty("WM_NAME", "STRING", "floor");
        SetProperty("_NET_WM_NAME", "UTF8_STRING", "floor");
        SetProperty("WM_CLASS", "STRING", std::string("floor-client\0Floor-client", 25));
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, Atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        // A fixed size, which tiling window managers keep: WM_NORMAL_HINTS with its minimum and
        // maximum.
        std::uint32_t hints[18] = {};
        hints[0] = 16 | 32;
        hints[5] = hints[7] = floor_picture::kWidth;
        hints[6] = hints[8] = floor_picture::kHeight;
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, window_, 0, nullptr);

        xwayland_ = HasExtension("XWAYLAND") || XwaylandOutputs();
        const char* present = std::getenv("FLOOR_X11_PRESENT");
        // On Xwayland, Present before the window manager's frame reports: mutter reports its
        // Xwayland's clients' frames drawn, but takes their pictures as Xwayland sends them,
        // so that changes paced by those reports are lost on the way at short showings.
        if (xwayland_ && HasExtension("Present") && !(present && *present == '0')) {
            auto* version = xcb_present_query_version_reply(
                connection_, xcb_present_query_version(connection_, 1, 2), nullptr);
            present_ = version != nullptr;
            std::free(version);
        }
        if (!present_ && CompositorReportsFrames())
            StartFrameSync();
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        while (!exposed_) {
            xcb_generic_event_t* event = xcb_wait_for_event(connection_);
            if (!event) {
                error = "the X server went away before the window was shown";
                return false;
            }
            Handle(event);
        }
        if (present_)
            StartPresenting();
        if (frameSync_)
            WarmUpFrameSync();
        return true;
    }

    int Fd() const override { return xcb_get_file_descriptor(connection_); }

    bool Service() override
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            Handle(event);
        if (special_)
            while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, special_))
                std::free(event);
        return xcb_connection_has_error(connection_) == 0;
    }

    std::string Description() const override
    {
        char text[200];
        if (frameSync_)
            std::snprintf(text, sizeof text,
                          "X11 under a compositing manager that reports drawn frames%s: each "
                          "change drawn %.2f ms ahead of its due time%s",
                          frameLatency_.empty() ? ", not their presentation" : " and presentations",
                          static_cast<double>(Latency()) / kMs,
                          !frameLatency_.empty() && refresh_ > 0 ? ", on their grid" : "");
        else if (present_)
            std::snprintf(text, sizeof text,
                          "X11 on Xwayland, Present at target frame counters (frames of %.2f ms)",
                          static_cast<double>(frame_) / kMs);
        else
            std::snprintf(text, sizeof text,
                          "X11%s, drawn into the window at the due time, timed by a round trip",
                          xwayland_ ? " on Xwayland (no Present)" : "");
        return text;
    }

    std::string RunTask(int shows, int durationMs) override
    {
        if (frameSync_)
            return FrameSyncTask(shows, durationMs);
        return present_ ? PresentTask(shows, durationMs) : DrawTask(shows, durationMs);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    void SetProperty(const char* name, const char* type, const std::string& value)
    {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, Atom(name), Atom(type), 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }

    bool HasExtension(const char* name)
    {
        auto* reply = xcb_query_extension_reply(
            connection_,
            xcb_query_extension(connection_, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }

    // Whether the screen's outputs are Xwayland's, which names them XWAYLAND0, XWAYLAND1...:
    // Xwayland before 23.1 has no extension of its own to tell it by.
    bool XwaylandOutputs()
    {
        if (!HasExtension("RANDR"))
            return false;
        auto* resources = xcb_randr_get_screen_resources_current_reply(
            connection_, xcb_randr_get_screen_resources_current(connection_, screen_->root),
            nullptr);
        if (!resources)
            return false;
        bool named = false;
        const xcb_randr_output_t* outputs =
            xcb_randr_get_screen_resources_current_outputs(resources);
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources);
        for (int i = 0; i < count && !named; ++i) {
            auto* info = xcb_randr_get_output_info_reply(
                connection_,
                xcb_randr_get_output_info(connection_, outputs[i], resources->config_timestamp),
                nullptr);
            if (info) {
                const std::string name(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                    static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
                named = name.starts_with("XWAYLAND");
            }
            std::free(info);
        }
        std::free(resources);
        return named;
    }

    void Fill(xcb_drawable_t drawable, std::uint32_t colour, int x, int y, int width, int height)
    {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                        static_cast<std::uint16_t>(width),
                                        static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(connection_, drawable, gc_, 1, &rectangle);
    }

    void DrawPicture(xcb_drawable_t drawable, bool numberShown)
    {
        using namespace floor_picture;
        Fill(drawable, kFrame, 0, 0, kWidth, kHeight);
        Fill(drawable, kBackground, kFrameWidth, kFrameWidth, kWidth - 2 * kFrameWidth,
             kHeight - 2 * kFrameWidth);
        if (numberShown)
            Fill(drawable, kBlock, kBlockX, kBlockY, kBlockWidth, kBlockHeight);
    }

    void Handle(xcb_generic_event_t* event)
    {
        const int type = event->response_type & 0x7F;
        if (type == XCB_EXPOSE) {
            exposed_ = true;
            if (frameSync_) {
                BeginFrame();
                DrawPicture(window_, numberShown_);
                EndFrame();
            } else if (!present_) {
                DrawPicture(window_, numberShown_);
            } else {
                Present(numberShown_, 0);
            }
            xcb_flush(connection_);
        } else if (type == XCB_CLIENT_MESSAGE && frameSync_) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            const std::uint32_t* data = message->data.data32;
            const auto join = [](std::uint32_t low, std::uint32_t high) {
                return static_cast<std::uint64_t>(high) << 32 | low;
            };
            if (message->type == frameDrawn_) {
                const std::uint64_t value = join(data[0], data[1]);
                if (value >= counterValue_)
                    drawnValue_ = value;
                const auto drawn = static_cast<std::int64_t>(join(data[2], data[3]));
                drawnAt_.push_back({value, drawn});
                Drawn(value, drawn * 1000);
                if (drawnAt_.size() > 16)
                    drawnAt_.pop_front();
            } else if (message->type == frameTimings_) {
                const std::uint64_t value = join(data[0], data[1]);
                const auto offset = static_cast<std::int32_t>(data[2]);
                if (data[3] != 0)
                    refresh_ = static_cast<std::int64_t>(data[3]) * 1000;
                for (const auto& drawn : drawnAt_)
                    if (drawn.first == value && offset >= 0)
                        Timed(value, (drawn.second + offset) * 1000);
            } else if (message->type == protocols_ && data[0] == syncRequest_ && data[4] == 1) {
                // The window manager waits for a frame that reaches this value: one now.
                requested_ = join(data[2], data[3]);
                BeginFrame();
                DrawPicture(window_, numberShown_);
                EndFrame();
                xcb_flush(connection_);
            }
        }
        std::free(event);
    }

    // ---- Extended frame synchronisation ----
    // A compositing manager that offers it is told when each frame of the window begins (the
    // counter goes odd) and ends (even); once it has drawn a frame it sends _NET_WM_FRAME_DRAWN
    // with the counter's value and the time, then _NET_WM_FRAME_TIMINGS with when that frame
    // was presented and the screen's refresh interval.

    bool CompositorReportsFrames()
    {
        if (!HasExtension("SYNC"))
            return false;
        auto* owner = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, Atom("_NET_WM_CM_S0")), nullptr);
        // On Xwayland the Wayland compositor draws every window, whoever owns the selection.
        const bool compositing = xwayland_ || (owner && owner->owner != XCB_NONE);
        std::free(owner);
        if (!compositing)
            return false;
        const xcb_atom_t drawn = Atom("_NET_WM_FRAME_DRAWN");
        auto* supported =
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, screen_->root,
                                                    Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096),
                                   nullptr);
        bool offered = false;
        if (supported) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported));
            const int count = xcb_get_property_value_length(supported) / 4;
            for (int i = 0; i < count; ++i)
                offered = offered || atoms[i] == drawn;
        }
        std::free(supported);
        return offered;
    }

    void StartFrameSync()
    {
        std::free(xcb_sync_initialize_reply(
            connection_,
            xcb_sync_initialize(connection_, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION),
            nullptr));
        frameDrawn_ = Atom("_NET_WM_FRAME_DRAWN");
        frameTimings_ = Atom("_NET_WM_FRAME_TIMINGS");
        protocols_ = Atom("WM_PROTOCOLS");
        syncRequest_ = Atom("_NET_WM_SYNC_REQUEST");
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM,
                            32, 1, &syncRequest_);
        // The basic counter first, then the extended one.
        std::uint32_t counters[2] = {xcb_generate_id(connection_), xcb_generate_id(connection_)};
        xcb_sync_create_counter(connection_, counters[0], {0, 0});
        xcb_sync_create_counter(connection_, counters[1], {0, 0});
        counter_ = counters[1];
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_,
                            Atom("_NET_WM_SYNC_REQUEST_COUNTER"), XCB_ATOM_CARDINAL, 32, 2,
                            counters);
        frameSync_ = true;
    }

    // Frames of the same picture now and then, until the reports have given the latency.
    void WarmUpFrameSync()
    {
        for (int frame = 0; frame < kWarmUpFrames; ++frame) {
            lastPresented_.reset();
            lastDrawn_.reset();
            BeginFrame();
            DrawPicture(window_, numberShown_);
            EndFrame();
            xcb_flush(connection_);
            ReadEventsUntil(ClockNs(CLOCK_MONOTONIC) + 200 * kMs,
                            [&] { return lastPresented_ || lastDrawn_; });
            const std::int64_t gap = (25 + frame % 7 * 3) * kMs;
            ReadEventsUntil(ClockNs(CLOCK_MONOTONIC) + gap, [] { return false; });
        }
    }

    void SetCounter()
    {
        xcb_sync_set_counter(connection_, counter_,
                             {static_cast<std::int32_t>(counterValue_ >> 32),
                              static_cast<std::uint32_t>(counterValue_)});
    }

    void BeginFrame()
    {
        counterValue_ += counterValue_ % 2 == 0 ? 1 : 2;
        SetCounter();
    }

    void EndFrame()
    {
        counterValue_ += counterValue_ % 2 == 0 ? 2 : 1;
        if (requested_ > counterValue_)
            counterValue_ = requested_ + requested_ % 2;
        SetCounter();
        frameEnded_[counterValue_] = ClockNs(CLOCK_MONOTONIC);
    }

    // A frame drawn, as reported: until its presentation is reported, or where it never is,
    // its time on the screen.
    void Drawn(std::uint64_t value, std::int64_t drawn)
    {
        const auto ended = frameEnded_.find(value);
        if (ended != frameEnded_.end() && drawn >= ended->second)
            Remember(drawnLatency_, drawn - ended->second);
        if (value == counterValue_)
            lastDrawn_ = drawn;
    }

    // The time from a frame's end to its presentation, or to its drawing where presentations
    // are not reported.
    std::int64_t Latency() const
    {
        return frameLatency_.empty() ? MedianOf(drawnLatency_, 0) : MedianOf(frameLatency_, 0);
    }

    // A frame's presentation, as reported.
    void Timed(std::uint64_t value, std::int64_t presented)
    {
        const auto ended = frameEnded_.find(value);
        if (ended != frameEnded_.end() && presented >= ended->second)
            Remember(frameLatency_, presented - ended->second);
        if (value == counterValue_)
            lastPresented_ = presented;
        if (trace_)
            std::fprintf(
                stderr, "%.3f frame %llu presented %.3f, ended %.3f\n",
                static_cast<double>(ClockNs(CLOCK_MONOTONIC)) / kMs,
                static_cast<unsigned long long>(value), static_cast<double>(presented) / kMs,
                ended != frameEnded_.end() ? static_cast<double>(ended->second) / kMs : 0.0);
    }

    // Reads the window's events until the time, or until the condition holds.
    template <typename Condition>
    void ReadEventsUntil(std::int64_t time, Condition done)
    {
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
                Handle(event);
            const std::int64_t left = time - ClockNs(CLOCK_MONOTONIC);
            if (done() || left <= 0 || xcb_connection_has_error(connection_))
                return;
            pollfd fd{Fd(), POLLIN, 0};
            // Short of the time, then by the clock: poll's milliseconds are too coarse.
            if (left > 2 * kMs)
                poll(&fd, 1, static_cast<int>(left / kMs) - 1);
            else
                SleepUntil(time);
        }
    }

    std::string FrameSyncTask(int shows, int durationMs)
    {
        const std::int64_t duration = durationMs * kMs;
        int unreported = 0;
        for (int change = 0; change < 2 * shows; ++change) {
            if (change > 0) {
                // Not before the compositor has drawn the change before; then a whole number of
                // frames after its presentation, or D where no refresh is reported.
                const std::uint64_t value = counterValue_;
                ReadEventsUntil(ClockNs(CLOCK_MONOTONIC) + 200 * kMs,
                                [&] { return drawnValue_ >= value; });
                const auto due = [&] {
                    const std::int64_t base = lastPresented_.value_or(
                        lastDrawn_.value_or(frameEnded_[counterValue_] + Latency()));
                    if (refresh_ <= 0)
                        return base + duration;
                    return base +
                           std::max<std::int64_t>(1, std::llround(static_cast<double>(duration) /
                                                                  static_cast<double>(refresh_))) *
                               refresh_;
                };
                // Reckoned again when the report of the change before comes.
                std::int64_t at = 0;
                do {
                    at = due() - Latency();
                    ReadEventsUntil(at, [&] { return due() - Latency() != at; });
                } while (ClockNs(CLOCK_MONOTONIC) < at);
                unreported += lastPresented_ ? 0 : 1;
                if (trace_)
                    std::fprintf(stderr, "%.3f draw %d due %.3f latency %.3f refresh %.3f\n",
                                 static_cast<double>(ClockNs(CLOCK_MONOTONIC)) / kMs, change,
                                 static_cast<double>(due()) / kMs,
                                 static_cast<double>(Latency()) / kMs,
                                 static_cast<double>(refresh_) / kMs);
            }
            numberShown_ = change % 2 == 0;
            lastPresented_.reset();
            lastDrawn_.reset();
            BeginFrame();
            using namespace floor_picture;
            Fill(window_, numberShown_ ? kBlock : kBackground, kBlockX, kBlockY, kBlockWidth,
                 kBlockHeight);
            EndFrame();
            xcb_flush(connection_);
        }
        ReadEventsUntil(ClockNs(CLOCK_MONOTONIC) + 200 * kMs,
                        [&] { return lastPresented_ || lastDrawn_; });
        if (frameEnded_.size() > 256)
            frameEnded_.clear();
        char text[80];
        std::snprintf(text, sizeof text, "drawn %d unreported-before-next %d", 2 * shows,
                      unreported);
        return text;
    }

    // Waits for the server to carry out every request sent; when it did, by the middle of the
    // round trip.
    std::int64_t RoundTrip()
    {
        const std::int64_t sent = ClockNs(CLOCK_MONOTONIC);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        const std::int64_t answered = ClockNs(CLOCK_MONOTONIC);
        return sent + (answered - sent) / 2;
    }

    std::string DrawTask(int shows, int durationMs)
    {
        const std::int64_t duration = durationMs * kMs;
        std::int64_t last = 0;
        std::int64_t worstLate = 0;
        for (int change = 0; change < 2 * shows; ++change) {
            if (change > 0) {
                SleepUntil(last + duration);
                worstLate = std::max(worstLate, ClockNs(CLOCK_MONOTONIC) - (last + duration));
            }
            numberShown_ = change % 2 == 0;
            using namespace floor_picture;
            Fill(window_, numberShown_ ? kBlock : kBackground, kBlockX, kBlockY, kBlockWidth,
                 kBlockHeight);
            last = RoundTrip();
        }
        Service();
        char text[80];
        std::snprintf(text, sizeof text, "drawn %d worst-wake-late-us %lld", 2 * shows,
                      static_cast<long long>(worstLate / 1000));
        return text;
    }

    // ---- Present on Xwayland ----

    void StartPresenting()
    {
        for (int shown = 0; shown < 2; ++shown) {
            pixmaps_[shown] = xcb_generate_id(connection_);
            xcb_create_pixmap(connection_, screen_->root_depth, pixmaps_[shown], window_,
                              floor_picture::kWidth, floor_picture::kHeight);
            DrawPicture(pixmaps_[shown], shown == 1);
        }
        const xcb_present_event_t event = xcb_generate_id(connection_);
        xcb_present_select_input(connection_, event, window_,
                                 XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        special_ = xcb_register_for_special_xge(connection_, &xcb_present_id, event, nullptr);
        // Frames of the same picture, one after another, for the length of a frame.
        std::int64_t firstUst = 0;
        std::uint64_t firstMsc = 0;
        for (int frame = 0; frame < kWarmUpFrames; ++frame) {
            const std::uint32_t serial = Present(false, 0);
            const auto* complete = WaitForComplete(serial);
            if (!complete)
                break;
            if (frame == 0) {
                firstUst = complete->ust;
                firstMsc = complete->msc;
            } else if (complete->msc > firstMsc) {
                frame_ = static_cast<std::int64_t>(complete->ust - firstUst) * 1000 /
                         static_cast<std::int64_t>(complete->msc - firstMsc);
            }
        }
    }

    std::uint32_t Present(bool numberShown, std::uint64_t targetMsc)
    {
        numberShown_ = numberShown;
        const std::uint32_t serial = ++serial_;
        xcb_present_pixmap(connection_, window_, pixmaps_[numberShown ? 1 : 0], serial, 0, 0, 0, 0,
                           0, 0, 0, XCB_PRESENT_OPTION_NONE, targetMsc, 0, 0, 0, nullptr);
        xcb_flush(connection_);
        return serial;
    }

    // The completion of the presentation with that serial, or nothing after a timeout; every
    // completion on the way is counted, shown or skipped.
    const xcb_present_complete_notify_event_t* WaitForComplete(std::uint32_t serial)
    {
        const std::int64_t deadline = ClockNs(CLOCK_MONOTONIC) + kCompleteTimeout;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, special_)) {
                const auto* complete =
                    reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
                if (complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY) {
                    const bool skipped = complete->mode == XCB_PRESENT_COMPLETE_MODE_SKIP;
                    skipped_ += skipped ? 1 : 0;
                    completed_ += skipped ? 0 : 1;
                    if (complete->serial == serial) {
                        last_ = *complete;
                        std::free(event);
                        return &last_;
                    }
                }
                std::free(event);
            }
            const std::int64_t left = deadline - ClockNs(CLOCK_MONOTONIC);
            if (left <= 0 || xcb_connection_has_error(connection_))
                return nullptr;
            pollfd fd{Fd(), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left / kMs) + 1);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
                Handle(event);
        }
    }

    std::string PresentTask(int shows, int durationMs)
    {
        skipped_ = 0;
        completed_ = 0;
        const std::int64_t frame = frame_ > 0 ? frame_ : 16667 * 1000;
        const auto frames = static_cast<std::uint64_t>(std::max<long long>(
            1, std::llround(static_cast<double>(durationMs * kMs) / static_cast<double>(frame))));
        // Each change once the one before has completed, at the counter a whole number of frames
        // after that one's: queued further ahead, Xwayland may count frames the compositor did
        // not show.
        const auto* last = WaitForComplete(Present(true, 0));
        for (int change = 1; change < 2 * shows && last; ++change)
            last = WaitForComplete(Present(change % 2 == 0, last->msc + frames));
        char text[80];
        std::snprintf(text, sizeof text, "presented %d skipped %d frames-each %llu", completed_,
                      skipped_, static_cast<unsigned long long>(frames));
        return text;
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    bool exposed_ = false;
    bool numberShown_ = false;
    bool xwayland_ = false;
    bool present_ = false;
    xcb_pixmap_t pixmaps_[2] = {};
    xcb_special_event_t* special_ = nullptr;
    std::uint32_t serial_ = 0;
    int skipped_ = 0;
    int completed_ = 0;
    // The length of a frame, from the counters and times of completed presentations (ns).
    std::int64_t frame_ = 0;
    xcb_present_complete_notify_event_t last_{};

    const bool trace_ = std::getenv("FLOOR_TRACE") != nullptr;
    bool frameSync_ = false;
    xcb_sync_counter_t counter_ = 0;
    std::uint64_t counterValue_ = 0;
    std::uint64_t requested_ = 0;
    std::uint64_t drawnValue_ = 0;
    xcb_atom_t frameDrawn_ = 0;
    xcb_atom_t frameTimings_ = 0;
    xcb_atom_t protocols_ = 0;
    xcb_atom_t syncRequest_ = 0;
    // When each frame ended (by its counter value), when the compositor drew the last few (in
    // its microseconds), the time from a frame's end to its presentation, and the last change's
    // presentation once reported.
    std::map<std::uint64_t, std::int64_t> frameEnded_;
    std::deque<std::pair<std::uint64_t, std::int64_t>> drawnAt_;
    std::deque<std::int64_t> frameLatency_;
    std::deque<std::int64_t> drawnLatency_;
    std::optional<std::int64_t> lastPresented_;
    std::optional<std::int64_t> lastDrawn_;
    std::int64_t refresh_ = 0;
};

} // namespace

std::unique_ptr<FloorDisplay> ConnectX11(std::string& error)
{
    auto display = std::make_unique<X11Display>();
    if (!display->Connect(error))
        return nullptr;
    return display;
}

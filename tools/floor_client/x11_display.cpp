// The floor client as an X11 client. On Xwayland, whose Present extension counts the Wayland
// compositor's frames and stamps each with its presentation time, each change is a pixmap
// presented at a target frame counter: a task's first at once, the others queued on the grid
// from its counter, a whole number of frames apart, the nearest to D. Elsewhere the server
// draws into the window directly: each change is drawn at its due time, D after the change
// before it was carried out, and timed by a round trip to the server.
#include "floor_display.h"
#include "floor_picture.h"

#include <xcb/present.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1000000;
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

        xwayland_ = HasExtension("XWAYLAND");
        if (xwayland_ && HasExtension("Present")) {
            auto* version = xcb_present_query_version_reply(
                connection_, xcb_present_query_version(connection_, 1, 2), nullptr);
            present_ = version != nullptr;
            std::free(version);
        }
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
        if (present_)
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
        if ((event->response_type & 0x7F) == XCB_EXPOSE) {
            exposed_ = true;
            if (!present_)
                DrawPicture(window_, numberShown_);
            else
                Present(numberShown_, 0);
            xcb_flush(connection_);
        }
        std::free(event);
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
        if (const auto* first = WaitForComplete(Present(true, 0))) {
            const std::uint64_t start = first->msc;
            std::uint32_t lastSerial = 0;
            for (int change = 1; change < 2 * shows; ++change)
                lastSerial = Present(change % 2 == 0, start + frames * change);
            // They complete in the order of their counters.
            WaitForComplete(lastSerial);
        }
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
};

} // namespace

std::unique_ptr<FloorDisplay> ConnectX11(std::string& error)
{
    auto display = std::make_unique<X11Display>();
    if (!display->Connect(error))
        return nullptr;
    return display;
}

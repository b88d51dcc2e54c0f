// X11 under Xwayland: the frame counter of the Present extension.
#include "presentation_path.h"

#include "x11.h"

#include <QHash>
#include <QWidget>

#include <xcb/present.h>

#include <algorithm>
#include <vector>

using namespace x11;

namespace {

// Xwayland counts a window's frames by the Wayland compositor's frame callbacks for the window's
// surface: once it has committed a window's picture to the compositor, the count goes on when
// the compositor has drawn its frame with it, and Xwayland stamps that count with the time it
// learnt of it. Asked for the next count once the server has carried out a frame's painting
// (by then Xwayland has committed it and waits for that callback), Present tells when the
// compositor took the frame: it is latched, and a later frame no longer replaces it. That is no
// time on the screen (a compositor may show a frame at once and ask for the next a frame
// later): the server's answer stands for that, as on the other paths under Xwayland. Where no
// callback is awaited (a frame that changed nothing, a window the compositor does not draw),
// Xwayland counts on by a timer of its own instead, up to 17 ms later.
class XwaylandPresent final : public PresentationPath {
public:
    XwaylandPresent(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
        : PresentationPath(std::move(profile)), clock_(clock), connection_(connection)
    {
    }

    ~XwaylandPresent() override
    {
        for (const Window& state : windows_)
            xcb_unregister_for_special_event(connection_, state.events);
    }
    XwaylandPresent(const XwaylandPresent&) = delete;
    XwaylandPresent& operator=(const XwaylandPresent&) = delete;

    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        // Only a committed frame is waited for at the server, so only of it is it known that
        // Xwayland has committed it when the count is asked for. The event loop's own frames
        // are settled by time (the profile's compositor unseen), and latched by the next
        // committed frame's latch.
        if (!committed)
            return;
        SyncIfCommitted(committed, connection_);
        Window* state = Watch(WindowOf(window));
        if (!state) {
            clock_.Latched(frame, PathTime::Now());
            return;
        }
        const auto serial = static_cast<std::uint32_t>(frame);
        asked_[serial] = {.frame = frame, .window = state->window, .askedAt = NowMicroseconds()};
        if (asked_.size() > 64)
            asked_.clear();
        Ask(*state, serial);
    }

    void Poll() override
    {
        for (Window& state : windows_)
            while (xcb_generic_event_t* event =
                       xcb_poll_for_special_event(connection_, state.events)) {
                const auto* complete =
                    reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
                if (complete->event_type == XCB_PRESENT_EVENT_COMPLETE_NOTIFY &&
                    complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC)
                    Completed(state, complete->serial, complete->msc, complete->ust);
                std::free(event);
            }
    }

private:
    struct Window {
        xcb_window_t window = XCB_NONE;
        xcb_special_event_t* events = nullptr;
        // The count Xwayland last gave for the window.
        std::uint64_t msc = 0;
    };
    struct Asked {
        std::uint64_t frame = 0;
        xcb_window_t window = XCB_NONE;
        std::uint64_t askedAt = 0;
        bool again = false;
    };

    static std::uint64_t NowMicroseconds()
    {
        return static_cast<std::uint64_t>(PathTime::Now().time.count() / 1000);
    }

    // Asks for the count after the last one known. A count already reached is answered at once
    // with the time of that count, from before the frame was sent: the answer then tells the
    // count, and the next one is asked for.
    void Ask(const Window& state, std::uint32_t serial)
    {
        xcb_present_notify_msc(connection_, state.window, serial, state.msc + 1, 0, 0);
        xcb_flush(connection_);
    }

    void Completed(Window& state, std::uint32_t serial, std::uint64_t msc, std::uint64_t ust)
    {
        state.msc = std::max(state.msc, msc);
        const auto found = asked_.find(serial);
        if (found == asked_.end())
            return;
        Asked& asked = found.value();
        if (ust < asked.askedAt && !asked.again) {
            asked.again = true;
            Ask(state, serial);
            return;
        }
        const std::uint64_t frame = asked.frame;
        const std::uint64_t at = ust < asked.askedAt ? NowMicroseconds() : ust;
        asked_.erase(found);
        clock_.Latched(frame, PathTime::MonotonicMicroseconds(at));
    }

    // The window's Present events, selected the first time one of its frames is committed.
    Window* Watch(xcb_window_t id)
    {
        for (Window& state : windows_)
            if (state.window == id)
                return &state;
        const std::uint32_t context = xcb_generate_id(connection_);
        xcb_present_select_input(connection_, context, id, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        xcb_special_event_t* events =
            xcb_register_for_special_xge(connection_, &xcb_present_id, context, nullptr);
        if (!events)
            return nullptr;
        windows_.push_back({.window = id, .events = events});
        return &windows_.back();
    }

    PresentationClock& clock_;
    xcb_connection_t* connection_;
    std::vector<Window> windows_;
    // The frame each notification asked for stands for, by its serial.
    QHash<std::uint32_t, Asked> asked_;
};

} // namespace

std::unique_ptr<PresentationPath> MakeX11Present(PresentationClock& clock,
                                                 xcb_connection_t* connection, PathProfile profile)
{
    return std::make_unique<XwaylandPresent>(clock, connection, std::move(profile));
}

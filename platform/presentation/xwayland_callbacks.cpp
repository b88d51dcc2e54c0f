// X11 under Xwayland: the server's answer as the time shown, and Xwayland's commits to the
// Wayland compositor, as its Present counter tells them, as the latch.
//
// Xwayland hands a window's damage to the compositor as a commit of the window's surface and
// asks for a frame callback. While that callback is pending, later damage waits, and when it
// comes, all of it goes as one commit: of two changes that reach the server within one of the
// compositor's frames, the first is never shown (nested KWin, busy, calls back every 33 ms). A
// frame is therefore latched (no later one replaces it) once Xwayland has committed it: at once
// where no commit of the window awaits its callback, else when that callback comes.
//
// What an X client sees of those callbacks is Xwayland's Present counter for the window: while
// a Present request of the window waits, the counter steps at the surface's next frame callback
// (or, with none pending, on a timer of Xwayland's), and the request completes then, with the
// counter and the time. The counter steps only while a request waits, so the path knows it from
// the last completion. The frame callback says that the compositor took a frame, not when it
// showed it: the time on the screen stays the server's answer, as on the round trip's path.
#include "presentation_path.h"

#include "x11.h"

#include <QHash>
#include <QWidget>

#include <xcb/present.h>

#include <optional>
#include <utility>

using namespace x11;

namespace {

// The serial of the request that asks for the counter as it is.
constexpr std::uint32_t kCounterNow = 1;
// The serial of the request that completes at the counter's next step.
constexpr std::uint32_t kNextStep = 2;

class XwaylandCallbacks final : public PresentationPath {
public:
    XwaylandCallbacks(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
        : PresentationPath(std::move(profile)), clock_(clock), connection_(connection)
    {
        xcb_discard_reply(connection_,
                          xcb_present_query_version(connection_, XCB_PRESENT_MAJOR_VERSION,
                                                    XCB_PRESENT_MINOR_VERSION)
                              .sequence);
    }

    ~XwaylandCallbacks() override
    {
        for (const Window& state : std::as_const(windows_))
            xcb_unregister_for_special_event(connection_, state.events);
    }

    XwaylandCallbacks(const XwaylandCallbacks&) = delete;
    XwaylandCallbacks& operator=(const XwaylandCallbacks&) = delete;

    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        Window& state = Find(WindowOf(window));
        SyncIfCommitted(committed, connection_);
        const PathTime answered = PathTime::Now();
        clock_.Shown(frame, answered);
        Poll();
        if (state.inFlight) {
            // Committed with the waiting damage when the pending callback comes.
            state.waiting = frame;
            return;
        }
        clock_.Latched(frame, answered);
        Committed(state);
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
                    Completed(state, *complete);
                std::free(event);
            }
    }

private:
    struct Window {
        xcb_window_t id = XCB_NONE;
        xcb_special_event_t* events = nullptr;
        bool counterKnown = false;
        std::uint64_t counter = 0;
        // A commit of the window awaits its callback, and the latest frame sent since, which
        // Xwayland commits when the callback comes.
        bool inFlight = false;
        std::optional<std::uint64_t> waiting;
    };

    Window& Find(xcb_window_t id)
    {
        auto found = windows_.find(id);
        if (found != windows_.end())
            return *found;
        // Each window's notifications go to a queue of their own, read here, not by Qt. The
        // counter as it is comes before the answer to the round trip that follows.
        Window& state = windows_[id];
        state.id = id;
        const xcb_present_event_t eventId = xcb_generate_id(connection_);
        xcb_present_select_input(connection_, eventId, id, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        state.events = xcb_register_for_special_xge(connection_, &xcb_present_id, eventId, nullptr);
        xcb_present_notify_msc(connection_, id, kCounterNow, 0, 0, 0);
        RoundTrip(connection_);
        return state;
    }

    // Xwayland committed the window's frames and asked for a callback: the next step of the
    // counter says it came. A NotifyMSC completes one step before its target.
    void Committed(Window& state)
    {
        if (!state.counterKnown)
            return;
        state.inFlight = true;
        xcb_present_notify_msc(connection_, state.id, kNextStep, state.counter + 2, 0, 0);
        xcb_flush(connection_);
    }

    void Completed(Window& state, const xcb_present_complete_notify_event_t& complete)
    {
        state.counter = complete.msc;
        state.counterKnown = true;
        if (complete.serial != kNextStep)
            return;
        state.inFlight = false;
        if (const auto frame = std::exchange(state.waiting, std::nullopt)) {
            clock_.Latched(*frame, PathTime::MonotonicMicroseconds(complete.ust));
            Committed(state);
        }
    }

    PresentationClock& clock_;
    xcb_connection_t* connection_;
    QHash<xcb_window_t, Window> windows_;
};

} // namespace

std::unique_ptr<PresentationPath>
MakeXwaylandCallbacks(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
{
    return std::make_unique<XwaylandCallbacks>(clock, connection, std::move(profile));
}

// X11 under a compositing manager that reports drawn frames: extended frame synchronisation.
#include "presentation_path.h"

#include "x11.h"

#include <QHash>
#include <QWidget>

#include <xcb/sync.h>

#include <deque>

using namespace std::chrono_literals;
using namespace x11;

namespace {

// A compositing manager that supports extended frame synchronisation is told when each frame
// of a window begins (its counter goes odd) and ends (even); it holds the window's picture
// while a frame is half drawn and, once it has drawn a frame with the window's finished
// update, sends _NET_WM_FRAME_DRAWN with the counter's value and the time, then
// _NET_WM_FRAME_TIMINGS with when that frame was presented and the screen's refresh interval.
// Qt's own counter for resizes stays the window's first, basic one. Under Xwayland, where the
// window manager's reports are of its own drawing, the path is not used (choose_path.cpp).
class ExtendedFrameSync final : public EventReadingPath {
public:
    ExtendedFrameSync(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
        : EventReadingPath(std::move(profile)), clock_(clock), connection_(connection)
    {
        const auto atoms = Atoms<5>(connection, {"_NET_WM_SYNC_REQUEST_COUNTER", "WM_PROTOCOLS",
                                                 "_NET_WM_SYNC_REQUEST", "_NET_WM_FRAME_DRAWN",
                                                 "_NET_WM_FRAME_TIMINGS"});
        counterProperty_ = atoms[0];
        protocols_ = atoms[1];
        syncRequest_ = atoms[2];
        frameDrawn_ = atoms[3];
        frameTimings_ = atoms[4];
        std::free(xcb_sync_initialize_reply(
            connection,
            xcb_sync_initialize(connection, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION),
            nullptr));
    }

    void Prepare(QWidget& window) override
    {
        const xcb_window_t id = WindowOf(window);
        if (windows_.contains(id))
            return;
        // Qt's basic counter, if it set one, stays first; ours follows it.
        auto* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, id, counterProperty_, XCB_ATOM_CARDINAL, 0, 2),
            nullptr);
        std::uint32_t counters[2] = {XCB_NONE, XCB_NONE};
        if (reply && xcb_get_property_value_length(reply) >= 4)
            counters[0] = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        if (counters[0] == XCB_NONE) {
            counters[0] = xcb_generate_id(connection_);
            xcb_sync_create_counter(connection_, counters[0], {0, 0});
        }
        Window& state = windows_[id];
        state.counter = counters[1] = xcb_generate_id(connection_);
        xcb_sync_create_counter(connection_, state.counter, {0, 0});
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, counterProperty_,
                            XCB_ATOM_CARDINAL, 32, 2, counters);
        xcb_flush(connection_);
    }

    void BeginFrame(QWidget& window, std::uint64_t /*frame*/, bool /*committed*/) override
    {
        Window* state = Find(window);
        if (!state)
            return;
        // Odd: a frame is being drawn.
        state->value += state->value % 2 == 0 ? 1 : 2;
        Set(*state);
    }

    void EndFrame(QWidget& window, std::uint64_t frame, bool committed) override
    {
        Window* state = Find(window);
        if (!state) {
            SyncIfCommitted(committed, connection_);
            clock_.Shown(frame, PathTime::Now());
            return;
        }
        // Even: the frame is complete. A value the window manager asked for while resizing is
        // reached by the next frame that completes.
        state->value += state->value % 2 == 0 ? 2 : 1;
        if (state->requested > state->value)
            state->value = state->requested + state->requested % 2;
        Set(*state);
        state->pending.push_back({state->value, frame});
        if (state->pending.size() > 64)
            state->pending.pop_front();
        SyncIfCommitted(committed, connection_);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
        const std::uint32_t* data = client->data.data32;
        auto found = windows_.find(client->window);
        if (found == windows_.end())
            return false;
        Window& state = found.value();
        if (client->type == frameDrawn_) {
            Drawn(state, Join(data[0], data[1]), Join(data[2], data[3]));
            return true;
        }
        if (client->type == frameTimings_) {
            Timings(state, Join(data[0], data[1]), static_cast<std::int32_t>(data[2]), data[3]);
            return true;
        }
        if (client->type == protocols_ && data[0] == syncRequest_ && data[4] == 1)
            state.requested = Join(data[2], data[3]);
        return false;
    }

private:
    struct Pending {
        std::uint64_t value;
        std::uint64_t frame;
    };
    struct DrawnFrame {
        std::uint64_t value;
        std::uint64_t frame;
        std::uint64_t microseconds;
    };
    struct Window {
        xcb_sync_counter_t counter = XCB_NONE;
        std::uint64_t value = 0;
        std::uint64_t requested = 0;
        std::deque<Pending> pending;
        // Frames drawn whose timings have not come yet.
        std::deque<DrawnFrame> drawn;
    };

    Window* Find(QWidget& window)
    {
        auto found = windows_.find(WindowOf(window));
        return found == windows_.end() ? nullptr : &found.value();
    }

    void Set(const Window& state)
    {
        xcb_sync_set_counter(connection_, state.counter,
                             {static_cast<std::int32_t>(state.value >> 32),
                              static_cast<std::uint32_t>(state.value)});
        xcb_flush(connection_);
    }

    // The frame is drawn: where the compositor later says when it was presented, that is its
    // time on the screen; until then, or where it never says, the drawing is an estimate.
    void Drawn(Window& state, std::uint64_t value, std::uint64_t drawnMicroseconds)
    {
        std::uint64_t frame = 0;
        while (!state.pending.empty() && state.pending.front().value <= value) {
            frame = state.pending.front().frame;
            state.pending.pop_front();
        }
        if (frame == 0)
            return;
        state.drawn.push_back({value, frame, drawnMicroseconds});
        if (state.drawn.size() > 16)
            state.drawn.pop_front();
        clock_.Latched(frame, PathTime::MonotonicMicroseconds(drawnMicroseconds));
    }

    // The presentation time relative to the drawing (its lowest value where the compositor does
    // not know it) and the refresh interval (zero where it does not know it), in microseconds.
    void Timings(Window& state, std::uint64_t value, std::int32_t offset, std::uint32_t refresh)
    {
        if (refresh != 0)
            refresh_ = std::chrono::microseconds(refresh);
        while (!state.drawn.empty() && state.drawn.front().value < value)
            state.drawn.pop_front();
        if (state.drawn.empty() || state.drawn.front().value != value)
            return;
        const DrawnFrame drawn = state.drawn.front();
        state.drawn.pop_front();
        if (offset < 0 || std::chrono::microseconds(offset) > 100ms)
            return;
        // A compositor that gives no refresh interval does not show whole frames of the
        // screen, or does not say how long they are.
        clock_.Shown(drawn.frame,
                     PathTime::MonotonicMicroseconds(drawn.microseconds +
                                                     static_cast<std::uint64_t>(offset)),
                     refresh_);
    }

    PresentationClock& clock_;
    xcb_connection_t* connection_;
    xcb_atom_t counterProperty_ = XCB_ATOM_NONE;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t syncRequest_ = XCB_ATOM_NONE;
    xcb_atom_t frameDrawn_ = XCB_ATOM_NONE;
    xcb_atom_t frameTimings_ = XCB_ATOM_NONE;
    QHash<xcb_window_t, Window> windows_;
    std::chrono::microseconds refresh_{};
};

} // namespace

std::unique_ptr<PresentationPath>
MakeX11FrameSync(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile)
{
    return std::make_unique<ExtendedFrameSync>(clock, connection, std::move(profile));
}

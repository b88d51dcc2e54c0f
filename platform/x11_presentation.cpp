// Presentation paths on X11: the server's own answer, a compositing manager's frame reports
// (extended frame synchronisation) and the Present extension's frame events.
#include "presentation_path.h"

#include "presentation_clock.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/present.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

xcb_connection_t* X11Connection()
{
    // The offscreen platform may offer the X11 interface without a connection behind it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits until the server has carried out every request sent so far. Any request with a reply
// will do: the server answers it only after the earlier ones.
void RoundTrip(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Interns atoms in a single round trip.
template <size_t Count>
std::array<xcb_atom_t, Count> Atoms(xcb_connection_t* connection,
                                    const std::array<const char*, Count>& names)
{
    std::array<xcb_intern_atom_cookie_t, Count> cookies{};
    for (size_t i = 0; i < Count; ++i)
        cookies[i] = xcb_intern_atom(connection, 0,
                                     static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, Count> atoms{};
    for (size_t i = 0; i < Count; ++i) {
        auto* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    return atoms;
}

xcb_window_t WindowOf(QWidget& window)
{
    return static_cast<xcb_window_t>(window.winId());
}

// Microseconds of the monotonic clock, as X servers and compositors give times, on the clock
// the program waits on.
PresentationTime FromMicroseconds(std::uint64_t microseconds)
{
    return PresentationTime(std::chrono::microseconds(microseconds));
}

std::uint64_t Join(std::uint32_t low, std::uint32_t high)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The screen's refresh period, from the Present extension's frame events some frames apart.
class FrameRate {
public:
    // Frame events are timed only as well as the server wakes up for them: the period is taken
    // over as many frames as have been seen, so that one late event barely moves it.
    void Note(std::uint64_t ust, std::uint64_t msc)
    {
        if (firstMsc_ == 0 || msc <= lastMsc_ || ust <= lastUst_ || msc - lastMsc_ > kLongestGap) {
            firstUst_ = ust;
            firstMsc_ = msc;
        } else {
            const auto period =
                std::chrono::nanoseconds((ust - firstUst_) * 1000 / (msc - firstMsc_));
            if (period > 2ms && period < 100ms)
                period_ = period;
        }
        lastUst_ = ust;
        lastMsc_ = msc;
    }
    std::chrono::nanoseconds Period() const { return period_; }

private:
    // Frames apart beyond which the screen may have changed its mode.
    static constexpr std::uint64_t kLongestGap = 36000;
    std::uint64_t firstUst_ = 0;
    std::uint64_t firstMsc_ = 0;
    std::uint64_t lastUst_ = 0;
    std::uint64_t lastMsc_ = 0;
    std::chrono::nanoseconds period_{};
};

// The Present extension's completion event for a notification on the screen's frames, if the
// event is one.
const xcb_present_complete_notify_event_t* FrameEvent(void* message, std::uint8_t presentOpcode)
{
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return nullptr;
    auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
    if (generic->extension != presentOpcode ||
        generic->event_type != XCB_PRESENT_EVENT_COMPLETE_NOTIFY)
        return nullptr;
    auto* complete = reinterpret_cast<xcb_present_complete_notify_event_t*>(event);
    return complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC ? complete : nullptr;
}

// Asks to be told of the window's next frame on the screen.
void NotifyNextFrame(xcb_connection_t* connection, xcb_window_t window, std::uint32_t serial)
{
    xcb_present_notify_msc(connection, window, serial, 0, 1, 0);
    xcb_flush(connection);
}

// Refresh returns once what it painted is at the server; the event loop's own paints need not
// wait for it.
void SyncIfCommitted(const PresentationClock& clock, xcb_connection_t* connection)
{
    if (clock.Committing())
        RoundTrip(connection);
}

// A path that reads the X server's events as Qt receives them, for as long as it lives.
class EventReadingPath : public PresentationPath, public QAbstractNativeEventFilter {
public:
    EventReadingPath() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~EventReadingPath() override
    {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }
    EventReadingPath(const EventReadingPath&) = delete;
    EventReadingPath& operator=(const EventReadingPath&) = delete;
};

class ServerRoundTrip final : public PresentationPath {
public:
    explicit ServerRoundTrip(PresentationClock& clock) : clock_(clock) {}
    const char* Name() const override { return connection_ ? "X server" : "no display server"; }
    bool Reports() const override { return false; }
    void EndFrame(QWidget& /*window*/, std::uint64_t frame) override
    {
        if (connection_)
            SyncIfCommitted(clock_, connection_);
        clock_.Presented(frame, PresentationClock::Clock::now());
    }

private:
    PresentationClock& clock_;
    xcb_connection_t* connection_ = X11Connection();
};

// A compositing manager that supports extended frame synchronisation is told when each frame
// of a window begins (its counter goes odd) and ends (even); it holds the window's picture
// while a frame is half drawn and, once it has drawn a frame with the window's finished
// update, sends _NET_WM_FRAME_DRAWN with the counter's value and the time, then
// _NET_WM_FRAME_TIMINGS with when that frame was presented and the screen's refresh interval.
// Qt's own counter for resizes stays the window's first, basic one.
class ExtendedFrameSync final : public EventReadingPath {
public:
    ExtendedFrameSync(PresentationClock& clock, xcb_connection_t* connection)
        : clock_(clock), connection_(connection)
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

    const char* Name() const override { return "compositing manager's frame reports"; }
    bool Reports() const override { return true; }
    bool HoldsFrames() const override { return true; }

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

    void BeginFrame(QWidget& window, std::uint64_t /*frame*/) override
    {
        Window* state = Find(window);
        if (!state)
            return;
        // Odd: a frame is being drawn.
        state->value += state->value % 2 == 0 ? 1 : 2;
        Set(*state);
    }

    void EndFrame(QWidget& window, std::uint64_t frame) override
    {
        Window* state = Find(window);
        if (!state) {
            SyncIfCommitted(clock_, connection_);
            clock_.Presented(frame, PresentationClock::Clock::now());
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
        SyncIfCommitted(clock_, connection_);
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
            // The presentation time relative to the drawing, and the refresh interval, in
            // microseconds; zero where the compositor does not know them.
            presentationOffset_ = std::chrono::microseconds(static_cast<std::int32_t>(data[2]));
            if (data[3] != 0)
                refresh_ = std::chrono::microseconds(data[3]);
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
    struct Window {
        xcb_sync_counter_t counter = XCB_NONE;
        std::uint64_t value = 0;
        std::uint64_t requested = 0;
        std::deque<Pending> pending;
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

    void Drawn(Window& state, std::uint64_t value, std::uint64_t drawnMicroseconds)
    {
        std::uint64_t frame = 0;
        while (!state.pending.empty() && state.pending.front().value <= value) {
            frame = state.pending.front().frame;
            state.pending.pop_front();
        }
        if (frame == 0)
            return;
        auto onScreen = FromMicroseconds(drawnMicroseconds);
        if (presentationOffset_ > 0ns && presentationOffset_ < 100ms)
            onScreen += presentationOffset_;
        // A compositor that gives no refresh interval does not show whole frames of the
        // screen (it draws as soon as it can, as on a virtual screen).
        clock_.Presented(frame, onScreen, refresh_);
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
    std::chrono::microseconds presentationOffset_{};
};

// The Present extension's frame events: once the painting is at the server, the window asks to
// be told of the next frame of the screen it is on. Under Xwayland, the only path there, that is
// the server's own frame, which follows the compositor's refresh but not its drawing: the
// compositor may show a window's first change after a pause a few frames later, and nothing
// says so.
class PresentFrames final : public EventReadingPath {
public:
    PresentFrames(PresentationClock& clock, xcb_connection_t* connection,
                  std::uint8_t presentOpcode)
        : clock_(clock), connection_(connection), presentOpcode_(presentOpcode)
    {
    }

    const char* Name() const override { return "Present frame events"; }
    bool Reports() const override { return true; }

    void Prepare(QWidget& window) override
    {
        const xcb_window_t id = WindowOf(window);
        if (selected_.contains(id))
            return;
        selected_.insert(id);
        xcb_present_select_input(connection_, xcb_generate_id(connection_), id,
                                 XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
        xcb_flush(connection_);
    }

    void EndFrame(QWidget& window, std::uint64_t frame) override
    {
        SyncIfCommitted(clock_, connection_);
        const xcb_window_t id = WindowOf(window);
        if (!selected_.contains(id)) {
            clock_.Presented(frame, PresentationClock::Clock::now());
            return;
        }
        NotifyNextFrame(connection_, id, static_cast<std::uint32_t>(frame));
        frames_[static_cast<std::uint32_t>(frame)] = frame;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* complete = FrameEvent(message, presentOpcode_);
        if (!complete)
            return false;
        rate_.Note(complete->ust, complete->msc);
        const auto found = frames_.find(complete->serial);
        if (found != frames_.end()) {
            const std::uint64_t frame = found.value();
            frames_.erase(found);
            clock_.Presented(frame, FromMicroseconds(complete->ust), rate_.Period());
        }
        return true;
    }

private:
    PresentationClock& clock_;
    xcb_connection_t* connection_;
    std::uint8_t presentOpcode_;
    QSet<xcb_window_t> selected_;
    QHash<std::uint32_t, std::uint64_t> frames_;
    FrameRate rate_;
};

// Where a compositing manager draws the screen and says nothing of its frames, the screen
// itself tells: once a frame is at the server, the part of the window that changed is read
// back from the screen until the screen shows it too. A window that is covered, or drawn with
// effects, never matches; its frames are not reported and the clock estimates them.
class ScreenReadback final : public PresentationPath {
public:
    ScreenReadback(PresentationClock& clock, xcb_connection_t* connection)
        : clock_(clock), connection_(connection),
          root_(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
    {
    }

    const char* Name() const override { return "screen read back"; }
    bool Reports() const override { return true; }

    // Only the frames handlers commit are looked for on the screen. The event loop's own paints
    // (a cursor's blink, an exposure) are not reported at all: a report covers the frames
    // before it, and theirs would stand in for a committed frame still on its way.
    void BeginFrame(QWidget& window, std::uint64_t /*frame*/) override
    {
        if (clock_.Committing())
            before_ = Grab(WindowOf(window), 0, 0, -1, -1);
    }

    void EndFrame(QWidget& window, std::uint64_t frame) override
    {
        if (!clock_.Committing())
            return;
        const xcb_window_t id = WindowOf(window);
        const Picture now = Grab(id, 0, 0, -1, -1);
        const std::optional<Rect> changed = Changed(before_, now);
        if (!changed) {
            // Nothing on the screen changes: the frame is there as soon as it is anywhere.
            clock_.Presented(frame, PresentationClock::Clock::now());
            return;
        }
        auto* origin = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, id, root_, 0, 0), nullptr);
        if (!origin) {
            clock_.Presented(frame, PresentationClock::Clock::now());
            return;
        }
        pending_ = Pending{.frame = frame,
                           .onRoot = {origin->dst_x + changed->x, origin->dst_y + changed->y,
                                      changed->width, changed->height},
                           .expected = Cut(now, *changed),
                           .giveUp = PresentationClock::Clock::now() + kPatience};
        std::free(origin);
    }

    void Poll() override
    {
        if (!pending_)
            return;
        const auto before = PresentationClock::Clock::now();
        const Picture screen = Grab(root_, pending_->onRoot.x, pending_->onRoot.y,
                                    pending_->onRoot.width, pending_->onRoot.height);
        const auto after = PresentationClock::Clock::now();
        if (!screen.pixels.empty() && screen.pixels == pending_->expected) {
            const std::uint64_t frame = pending_->frame;
            pending_.reset();
            clock_.Presented(frame, before + (after - before) / 2);
        } else if (after > pending_->giveUp) {
            pending_.reset();
        }
    }

private:
    // How long a frame is looked for on the screen.
    static constexpr auto kPatience = 250ms;

    struct Rect {
        int x;
        int y;
        int width;
        int height;
    };
    // Pixels as the server gives them, 32 bits each with the top byte ignored.
    struct Picture {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    struct Pending {
        std::uint64_t frame;
        Rect onRoot;
        std::vector<std::uint32_t> expected;
        PresentationTime giveUp;
    };

    // A rectangle of a drawable; a negative size is the whole drawable.
    Picture Grab(xcb_drawable_t drawable, int x, int y, int width, int height)
    {
        Picture picture;
        if (width < 0) {
            auto* geometry = xcb_get_geometry_reply(
                connection_, xcb_get_geometry(connection_, drawable), nullptr);
            if (!geometry)
                return picture;
            width = geometry->width;
            height = geometry->height;
            std::free(geometry);
        }
        auto* image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                        drawable, static_cast<std::int16_t>(x),
                                                        static_cast<std::int16_t>(y),
                                                        static_cast<std::uint16_t>(width),
                                                        static_cast<std::uint16_t>(height), ~0u),
                                          nullptr);
        if (!image)
            return picture;
        const int length = xcb_get_image_data_length(image);
        if (image->depth >= 24 && length == width * height * 4) {
            const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
            const auto count = static_cast<std::ptrdiff_t>(width) * height;
            picture = {width, height, std::vector<std::uint32_t>(data, data + count)};
            for (auto& pixel : picture.pixels)
                pixel &= 0xffffff;
        }
        std::free(image);
        return picture;
    }

    // The smallest rectangle that holds every pixel that differs; the whole picture when the
    // sizes differ, nothing when no pixel does.
    static std::optional<Rect> Changed(const Picture& before, const Picture& now)
    {
        if (now.pixels.empty())
            return std::nullopt;
        if (before.width != now.width || before.height != now.height)
            return Rect{0, 0, now.width, now.height};
        int left = now.width;
        int right = -1;
        int top = now.height;
        int bottom = -1;
        for (int y = 0; y < now.height; ++y)
            for (int x = 0; x < now.width; ++x) {
                const auto at = static_cast<size_t>(y) * static_cast<size_t>(now.width) +
                                static_cast<size_t>(x);
                if (before.pixels[at] != now.pixels[at]) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        if (right < 0)
            return std::nullopt;
        return Rect{left, top, right - left + 1, bottom - top + 1};
    }

    static std::vector<std::uint32_t> Cut(const Picture& picture, const Rect& rect)
    {
        std::vector<std::uint32_t> part;
        part.reserve(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height));
        for (int y = rect.y; y < rect.y + rect.height; ++y) {
            const auto* row =
                picture.pixels.data() + static_cast<std::ptrdiff_t>(y) * picture.width;
            part.insert(part.end(), row + rect.x, row + rect.x + rect.width);
        }
        return part;
    }

    PresentationClock& clock_;
    xcb_connection_t* connection_;
    xcb_window_t root_;
    Picture before_;
    std::optional<Pending> pending_;
};

// What the window manager and the compositing manager offer, asked all at once.
struct Desktop {
    bool frameReports = false;
    bool composited = false;
};

Desktop AskDesktop(xcb_connection_t* connection)
{
    const auto atoms =
        Atoms<3>(connection, {"_NET_SUPPORTED", "_NET_WM_FRAME_DRAWN", "_NET_WM_CM_S0"});
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto supportedCookie =
        xcb_get_property(connection, 0, root, atoms[0], XCB_ATOM_ATOM, 0, 4096);
    // A compositing manager owns the _NET_WM_CM_S<screen> selection.
    const auto ownerCookie = xcb_get_selection_owner(connection, atoms[2]);
    Desktop desktop;
    if (auto* supported = xcb_get_property_reply(connection, supportedCookie, nullptr)) {
        const auto* listed = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported));
        const int count = xcb_get_property_value_length(supported) / 4;
        desktop.frameReports = std::find(listed, listed + count, atoms[1]) != listed + count;
        std::free(supported);
    }
    if (auto* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr)) {
        desktop.composited = owner->owner != XCB_NONE;
        std::free(owner);
    }
    return desktop;
}

bool Present(const xcb_query_extension_reply_t* extension)
{
    return extension && extension->present;
}

} // namespace

std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock)
{
    return std::make_unique<ServerRoundTrip>(clock);
}

std::unique_ptr<PresentationPath> MakeX11Path(PresentationClock& clock)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return nullptr;
    // Extensions are asked for once per connection; Qt has asked for some of them already.
    xcb_prefetch_extension_data(connection, &xcb_sync_id);
    xcb_prefetch_extension_data(connection, &xcb_present_id);
    const char xwaylandName[] = "XWAYLAND";
    const auto xwaylandCookie =
        xcb_query_extension(connection, sizeof xwaylandName - 1, xwaylandName);
    const Desktop desktop = AskDesktop(connection);
    auto* xwaylandReply = xcb_query_extension_reply(connection, xwaylandCookie, nullptr);
    const bool xwayland = Present(xwaylandReply);
    std::free(xwaylandReply);
    const auto* present = xcb_get_extension_data(connection, &xcb_present_id);
    if (Present(xcb_get_extension_data(connection, &xcb_sync_id)) && desktop.frameReports)
        return std::make_unique<ExtendedFrameSync>(clock, connection);
    // Under Xwayland the root window is not what the compositor shows; its frames are.
    if (xwayland)
        return Present(present)
                   ? std::make_unique<PresentFrames>(clock, connection, present->major_opcode)
                   : nullptr;
    if (desktop.composited)
        return std::make_unique<ScreenReadback>(clock, connection);
    return nullptr;
}

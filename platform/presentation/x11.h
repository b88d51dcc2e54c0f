// What the X11 display paths share: the connection Qt holds, round trips, atoms, the server's
// times, and a base for the paths that read the server's events.
#pragma once

#include "presentation_clock.h"
#include "presentation_path.h"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

class QWidget;

namespace x11 {

// The connection of the X11 platform Qt runs on, or none.
xcb_connection_t* Connection();

// Waits until the server has carried out every request sent so far. Any request with a reply
// will do: the server answers it only after the earlier ones.
void RoundTrip(xcb_connection_t* connection);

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

xcb_window_t WindowOf(QWidget& window);

std::uint64_t Join(std::uint32_t low, std::uint32_t high);

// Refresh returns once what it painted is at the server; the event loop's own paints need not
// wait for it.
void SyncIfCommitted(bool committed, xcb_connection_t* connection);

// A path that reads the X server's events as Qt receives them, for as long as it lives.
class EventReadingPath : public PresentationPath, public QAbstractNativeEventFilter {
public:
    explicit EventReadingPath(PathProfile profile);
    ~EventReadingPath() override;
    EventReadingPath(const EventReadingPath&) = delete;
    EventReadingPath& operator=(const EventReadingPath&) = delete;
};

} // namespace x11

// The X11 paths, each in a file of its own; MakePlatformPath (presentation_path.h) chooses one.
// The frame reports' path holds frames back where its profile says the compositor keeps a
// half-drawn frame off the screen.
std::unique_ptr<PresentationPath>
MakeX11FrameSync(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile);
std::unique_ptr<PresentationPath>
MakeX11Readback(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile);
// Under Xwayland: the server's answer as the time shown, latched by the compositor's frame
// callbacks as the Present counter relays them.
std::unique_ptr<PresentationPath>
MakeXwaylandCallbacks(PresentationClock& clock, xcb_connection_t* connection, PathProfile profile);

// Which display path the platform offers: what the Wayland compositor, or the X server, window
// manager and compositing manager offer, and the path chosen for it.
#include "presentation_path.h"

#include "clock_log.h"
#include "x11.h"

#include <QGuiApplication>

#include <xcb/present.h>
#include <xcb/randr.h>
#include <xcb/sync.h>

#include <algorithm>
#include <string_view>

using namespace x11;

namespace {

PathProfile Profile(const char* name, Latch latch, bool reportsShown, bool holdsFrames, Grid grid,
                    bool compositorUnseen)
{
    return {.name = name,
            .latch = latch,
            .reportsShown = reportsShown,
            .holdsFrames = holdsFrames,
            .grid = grid,
            .compositorUnseen = compositorUnseen};
}

} // namespace

PathChoice ChoosePath(const DisplayOffers& offers)
{
    if (offers.waylandFeedback)
        return {
            PathKind::kWaylandFeedback,
            Profile("wayland-feedback", Latch::kFrameCallback, true, false, Grid::kLearnt, false),
            "the Wayland compositor gives presentation feedback and frame callbacks"};
    if (!offers.x11)
        return {PathKind::kServerRoundTrip,
                Profile("server-round-trip", Latch::kOnSend, false, false, Grid::kNone, false),
                "no display server tells of frames: painted is shown"};
    // A compositing manager on the X server itself reads a window's picture only once its frame
    // counter says the frame is complete, and reports when it drew and presented it.
    if (offers.frameReports && !offers.xwayland)
        return {PathKind::kFrameReportsHeld,
                Profile("frame-reports-held", Latch::kDrawn, true, true, Grid::kStated, false),
                "the compositing manager reports drawn and presented frames and keeps a "
                "half-drawn frame off the screen"};
    // Under Xwayland the root window is not what the compositor shows: the server's answer is
    // the time shown. A window manager there that reports drawn frames (nested mutter) reports
    // its own drawing, not the compositor's frames, and changes paced by those reports, with the
    // frame counter they need, reached the screen up to two of the compositor's frames off: they
    // are not asked for. What an X client can see of the compositor there is Xwayland's Present
    // counter, which steps with the window's frame callbacks: when Xwayland committed a frame to
    // the compositor, which a later frame then no longer replaces; not when the compositor
    // showed it. Where Present is the server's timer, it tells nothing.
    if (offers.xwayland && offers.presentCountsFrames)
        return {
            PathKind::kXwaylandCallbacks,
            Profile("xwayland-callbacks", Latch::kFrameCallback, false, false, Grid::kNone, true),
            "under Xwayland the window's frame callbacks, as the Present counter relays them, "
            "tell when a frame was committed to the compositor, not when it was shown"};
    if (offers.xwayland)
        return {PathKind::kXwaylandRoundTrip,
                Profile("xwayland-round-trip", Latch::kOnSend, false, false, Grid::kNone, true),
                "under Xwayland without a Present counter of its frames nothing an X client "
                "receives tells when the compositor took or showed a frame"};
    if (offers.composited)
        return {PathKind::kScreenReadback,
                Profile("screen-readback", Latch::kSeen, true, false, Grid::kLearnt, false),
                "a compositing manager that reports nothing: the screen is read back"};
    return {PathKind::kServerRoundTrip,
            Profile("server-round-trip", Latch::kOnSend, false, false, Grid::kNone, false),
            "no compositing manager: the X server's screen is what it holds once it answered"};
}

namespace {

bool Offered(const xcb_query_extension_reply_t* extension)
{
    return extension && extension->present;
}

// Whether the screen's first RandR output is one Xwayland names: a rootless Xwayland without its
// own extension (Xwayland before 23) is known by that.
bool XwaylandOutputs(xcb_connection_t* connection,
                     xcb_randr_get_screen_resources_current_cookie_t resourcesCookie)
{
    auto* resources =
        xcb_randr_get_screen_resources_current_reply(connection, resourcesCookie, nullptr);
    if (!resources)
        return false;
    bool xwayland = false;
    if (xcb_randr_get_screen_resources_current_outputs_length(resources) > 0) {
        const xcb_randr_output_t output =
            xcb_randr_get_screen_resources_current_outputs(resources)[0];
        auto* info = xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, output, resources->config_timestamp),
            nullptr);
        if (info) {
            const std::string_view name(
                reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
            xwayland = name.starts_with("XWAYLAND");
            std::free(info);
        }
    }
    std::free(resources);
    return xwayland;
}

// What the X server, the window manager and the compositing manager offer, asked all at once.
DisplayOffers AskX11(xcb_connection_t* connection)
{
    DisplayOffers offers;
    offers.x11 = true;
    // Extensions are asked for once per connection; Qt has asked for some of them already.
    xcb_prefetch_extension_data(connection, &xcb_sync_id);
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    xcb_prefetch_extension_data(connection, &xcb_present_id);
    const char xwaylandName[] = "XWAYLAND";
    const auto xwaylandCookie =
        xcb_query_extension(connection, sizeof xwaylandName - 1, xwaylandName);
    const auto atoms =
        Atoms<3>(connection, {"_NET_SUPPORTED", "_NET_WM_FRAME_DRAWN", "_NET_WM_CM_S0"});
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto supportedCookie =
        xcb_get_property(connection, 0, root, atoms[0], XCB_ATOM_ATOM, 0, 4096);
    // A compositing manager owns the _NET_WM_CM_S<screen> selection.
    const auto ownerCookie = xcb_get_selection_owner(connection, atoms[2]);
    const bool randr = Offered(xcb_get_extension_data(connection, &xcb_randr_id));
    // Xwayland's own Present, which steps a window's counter with its surface's frame callbacks,
    // states what it can do. Xwayland 22 as Debian 12 runs it here states nothing, and its
    // counter steps as a timer, whatever the compositor draws.
    const bool present = Offered(xcb_get_extension_data(connection, &xcb_present_id));
    xcb_present_query_capabilities_cookie_t capabilitiesCookie{};
    if (present)
        capabilitiesCookie = xcb_present_query_capabilities(connection, root);
    xcb_randr_get_screen_resources_current_cookie_t resourcesCookie{};
    if (randr)
        resourcesCookie = xcb_randr_get_screen_resources_current(connection, root);
    if (auto* supported = xcb_get_property_reply(connection, supportedCookie, nullptr)) {
        const auto* listed = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported));
        const int count = xcb_get_property_value_length(supported) / 4;
        offers.frameReports = std::find(listed, listed + count, atoms[1]) != listed + count &&
                              Offered(xcb_get_extension_data(connection, &xcb_sync_id));
        std::free(supported);
    }
    if (auto* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr)) {
        offers.composited = owner->owner != XCB_NONE;
        std::free(owner);
    }
    if (present) {
        auto* capabilities =
            xcb_present_query_capabilities_reply(connection, capabilitiesCookie, nullptr);
        offers.presentCountsFrames = capabilities && capabilities->capabilities != 0;
        std::free(capabilities);
    }
    auto* xwaylandReply = xcb_query_extension_reply(connection, xwaylandCookie, nullptr);
    offers.xwayland = Offered(xwaylandReply);
    std::free(xwaylandReply);
    if (randr) {
        const bool named = XwaylandOutputs(connection, resourcesCookie);
        offers.xwayland = offers.xwayland || named;
    }
    return offers;
}

} // namespace

std::unique_ptr<PresentationPath> MakePlatformPath(PresentationClock& clock)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        const PathChoice choice = ChoosePath({.waylandFeedback = true});
        if (auto wayland = MakeWaylandPath(clock, choice.profile)) {
            LogChoice(choice);
            return wayland;
        }
    }
    xcb_connection_t* connection = x11::Connection();
    const PathChoice choice = ChoosePath(connection ? AskX11(connection) : DisplayOffers{});
    LogChoice(choice);
    switch (choice.kind) {
    case PathKind::kFrameReportsHeld:
        return MakeX11FrameSync(clock, connection, choice.profile);
    case PathKind::kScreenReadback:
        return MakeX11Readback(clock, connection, choice.profile);
    case PathKind::kXwaylandCallbacks:
        return MakeXwaylandCallbacks(clock, connection, choice.profile);
    case PathKind::kXwaylandRoundTrip:
    case PathKind::kWaylandFeedback:
    case PathKind::kServerRoundTrip:
        break;
    }
    return MakeServerRoundTrip(clock, choice.profile);
}

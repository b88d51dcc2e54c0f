// Which display path the platform offers: what the Wayland compositor, or the X server, window
// manager and compositing manager offer, and the path chosen for it.
#include "presentation_path.h"

#include "x11.h"

#include <QGuiApplication>

#include <xcb/randr.h>
#include <xcb/sync.h>

#include <algorithm>
#include <string_view>

using namespace x11;

PathChoice ChoosePath(const DisplayOffers& offers)
{
    if (offers.waylandFeedback)
        return PathChoice::kWaylandFeedback;
    if (!offers.x11)
        return PathChoice::kServerRoundTrip;
    // A compositing manager on the X server itself reads a window's picture only once its frame
    // counter says the frame is complete; under Xwayland the compositor takes each picture as
    // soon as it is painted, so a frame painted ahead would be on the screen early.
    if (offers.frameReports)
        return offers.xwayland ? PathChoice::kFrameReports : PathChoice::kFrameReportsHeld;
    // Under Xwayland the root window is not what the compositor shows, and the server's own
    // frames are a timer of Xwayland's: only its answer is left.
    if (offers.xwayland)
        return PathChoice::kXwaylandRoundTrip;
    if (offers.composited)
        return PathChoice::kScreenReadback;
    return PathChoice::kServerRoundTrip;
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
    if (auto wayland = MakeWaylandPath(clock))
        return wayland;
    xcb_connection_t* connection = x11::Connection();
    if (!connection)
        return MakeServerRoundTrip(clock);
    switch (ChoosePath(AskX11(connection))) {
    case PathChoice::kFrameReportsHeld:
        return MakeX11FrameSync(clock, connection, true);
    case PathChoice::kFrameReports:
        return MakeX11FrameSync(clock, connection, false);
    case PathChoice::kXwaylandRoundTrip:
        return MakeServerRoundTrip(clock, true);
    case PathChoice::kScreenReadback:
        return MakeX11Readback(clock, connection);
    case PathChoice::kWaylandFeedback:
    case PathChoice::kServerRoundTrip:
        break;
    }
    return MakeServerRoundTrip(clock);
}

// Which display path the running X server, window manager and compositing manager offer.
#include "presentation_path.h"

#include "x11.h"

#include <xcb/present.h>
#include <xcb/sync.h>

#include <algorithm>

using namespace x11;

namespace {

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

std::unique_ptr<PresentationPath> MakeX11Path(PresentationClock& clock)
{
    xcb_connection_t* connection = x11::Connection();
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
        return MakeX11FrameSync(clock, connection);
    // Under Xwayland the root window is not what the compositor shows; its frames are.
    if (xwayland)
        return Present(present) ? MakeX11Present(clock, connection, present->major_opcode)
                                : nullptr;
    if (desktop.composited)
        return MakeX11Readback(clock, connection);
    return nullptr;
}

// Round trips to the X server and the timing of frames.
#include "display.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Enough frames that one slow frame does not move the median.
constexpr size_t kFramesRemembered = 7;

struct FrameHistory {
    std::array<FrameClock::duration, kFramesRemembered> times{};
    size_t count = 0;
    FrameClock::time_point lastOnScreen{};
    bool warm = false;
};

FrameHistory frames;

} // namespace

void SyncWithDisplay()
{
    // The offscreen platform may offer the X11 interface without a connection behind it.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Any request with a reply will do: the server answers it only after the earlier ones.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void NoteFrame(FrameClock::time_point started, FrameClock::time_point onScreen)
{
    frames.lastOnScreen = onScreen;
    // The process's first frame fills the glyph caches and takes far longer than the ones
    // after it, so it tells nothing about them.
    if (!frames.warm) {
        frames.warm = true;
        return;
    }
    frames.times[frames.count % kFramesRemembered] = onScreen - started;
    ++frames.count;
}

FrameTiming RecentFrames()
{
    const size_t known = std::min(frames.count, kFramesRemembered);
    auto times = frames.times;
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(known / 2);
    std::nth_element(times.begin(), middle, times.begin() + static_cast<std::ptrdiff_t>(known));
    return {frames.lastOnScreen, known == 0 ? FrameClock::duration{} : *middle};
}

// What the X11 display paths share.
#include "x11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

namespace x11 {

xcb_connection_t* Connection()
{
    // The offscreen platform may offer the X11 interface without a connection behind it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Null too while no application object exists, so callers must test the result.
    return x11 ? x11->connection() : nullptr;
}

void RoundTrip(xcb_connection_t* connection)
{
    // The unread reply is the caller's to free; freeing a null one is harmless.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t WindowOf(QWidget& window)
{
    // winId() creates the native window if the widget has none yet.
    return static_cast<xcb_window_t>(window.winId());
}

std::uint64_t Join(std::uint32_t low, std::uint32_t high)
{
    // Widened first, as shifting 32 bits by 32 is undefined: low 5, high 1 gives 4294967301.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

void SyncIfCommitted(bool committed, xcb_connection_t* connection)
{
    if (committed)
        RoundTrip(connection);
}

EventReadingPath::EventReadingPath(PathProfile profile) : PresentationPath(std::move(profile))
{
    // Needs the application object to exist already.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

EventReadingPath::~EventReadingPath()
{
    // The application object may be gone before the path.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

} // namespace x11

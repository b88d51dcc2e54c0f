// The ways a window's frames reach the screen, and how each says when they got there. The
// presentation clock (presentation_clock.h) chooses one from what the display offers when it is
// first used, and drives it.
#pragma once

#include <cstdint>
#include <memory>

class QWidget;
class PresentationClock;

class PresentationPath {
public:
    virtual ~PresentationPath() = default;

    // A window will be mapped: the path may give it what it needs before the desktop sees it.
    virtual void Prepare(QWidget& /*window*/) {}
    // Frame `frame` of the window begins to be painted, and has been painted and sent;
    // `committed` when it is a frame that Refresh sends, not one of the event loop's own paints.
    // A path that reports presentations calls PresentationClock::Presented for it later, from
    // the event loop or from Poll; one that does not calls it before EndFrame returns.
    virtual void BeginFrame(QWidget& /*window*/, std::uint64_t /*frame*/, bool /*committed*/) {}
    virtual void EndFrame(QWidget& window, std::uint64_t frame, bool committed) = 0;
    // Whether presentations are reported after EndFrame returns.
    virtual bool Reports() const = 0;
    // Whether a frame that was painted stays off the screen until EndFrame, so that it can be
    // painted ahead and sent when it is due.
    virtual bool HoldsFrames() const { return false; }
    // Reads reports that do not arrive through Qt's event loop.
    virtual void Poll() {}
    // Whether a compositor beyond the display server shows the frames and says nothing of when
    // (X11 programs under Xwayland): what the path reports is the server's or the window
    // manager's, and a frame that follows others closely reaches the screen later than it says.
    virtual bool CompositorUnseen() const { return false; }
};

// What the display server, window manager or compositor offers for telling when a frame is on
// the screen, and the path the clock takes for it.
struct DisplayOffers {
    // Qt runs on Wayland and the compositor gives presentation feedback on a readable clock.
    bool waylandFeedback = false;
    // Qt runs on X11.
    bool x11 = false;
    // The window manager reports drawn frames (_NET_WM_FRAME_DRAWN, with the Sync extension).
    bool frameReports = false;
    // A compositing manager runs (it owns _NET_WM_CM_S0).
    bool composited = false;
    // The X server is Xwayland: its root window is not what the compositor shows.
    bool xwayland = false;
};

enum class PathChoice {
    kWaylandFeedback,
    // The window manager's frame reports, with frames painted ahead and held back until due.
    kFrameReportsHeld,
    // The same reports, each change sent when it is due: under Xwayland a frame reaches the
    // compositor as soon as it is painted, whatever the frame counter says.
    kFrameReports,
    kScreenReadback,
    kServerRoundTrip,
    // The X server's answer under Xwayland, where the compositor beyond it reports nothing that
    // reaches an X client.
    kXwaylandRoundTrip,
};

PathChoice ChoosePath(const DisplayOffers& offers);

// The path for the platform Qt runs on.
std::unique_ptr<PresentationPath> MakePlatformPath(PresentationClock& clock);

// The display server's own answer: once it has carried out the painting, it is on the screen, or
// (`compositorUnseen`) on its way to a compositor that says nothing of it. Reports nothing later;
// on a platform without a display server it only paints.
std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock,
                                                      bool compositorUnseen = false);
// Wayland: the compositor's presentation feedback, or none where it is not offered.
std::unique_ptr<PresentationPath> MakeWaylandPath(PresentationClock& clock);

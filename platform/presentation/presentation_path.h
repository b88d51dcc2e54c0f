// The ways a window's frames reach the screen. Each path turns its own signals into the events of
// a frame's life (frame_model.h: sent, latched, shown, discarded) and states once, in its
// profile, what it can tell. The presentation clock (presentation_clock.h) chooses one from what
// the display offers when it is first used, and drives it.
#pragma once

#include "frame_model.h"

#include <cstdint>
#include <memory>

class QWidget;
class PresentationClock;

class PresentationPath {
public:
    explicit PresentationPath(PathProfile profile) : profile_(std::move(profile)) {}
    virtual ~PresentationPath() = default;

    const PathProfile& Profile() const { return profile_; }

    // A window will be mapped: the path may give it what it needs before the desktop sees it.
    virtual void Prepare(QWidget& /*window*/) {}
    // Frame `frame` of the window begins to be painted, and has been painted and sent;
    // `committed` when it is a frame that Refresh sends, not one of the event loop's own paints.
    // A path that reports calls the clock's Latched, Shown or Discarded for it later, from the
    // event loop or from Poll; one whose profile reports nothing after sending calls Shown
    // before EndFrame returns.
    virtual void BeginFrame(QWidget& /*window*/, std::uint64_t /*frame*/, bool /*committed*/) {}
    virtual void EndFrame(QWidget& window, std::uint64_t frame, bool committed) = 0;
    // Reads reports that do not arrive through Qt's event loop.
    virtual void Poll() {}

private:
    PathProfile profile_;
};

// What the display server, window manager or compositor offers for telling when a frame is on
// the screen.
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
    // The X server's Present extension counts a window's frames (on Xwayland, with the
    // compositor's frame callbacks), rather than a timer's.
    bool presentCountsFrames = false;
};

enum class PathKind {
    kWaylandFeedback,
    // The window manager's frame reports, with frames painted ahead and held back until due.
    kFrameReportsHeld,
    kScreenReadback,
    kServerRoundTrip,
    // The X server's answer under Xwayland, where the compositor beyond it reports nothing that
    // reaches an X client.
    kXwaylandRoundTrip,
    // Under Xwayland with Present: the server's answer, and the compositor's frame callbacks as
    // Xwayland's Present counter relays them.
    kXwaylandCallbacks,
};

// The path for what the display offers, its profile, and why it was chosen.
struct PathChoice {
    PathKind kind;
    PathProfile profile;
    const char* why;
};

PathChoice ChoosePath(const DisplayOffers& offers);

// The path for the platform Qt runs on.
std::unique_ptr<PresentationPath> MakePlatformPath(PresentationClock& clock);

// The display server's own answer: once it has carried out the painting, it is on the screen, or
// (kXwaylandRoundTrip) on its way to a compositor that says nothing of it. Reports nothing later;
// on a platform without a display server it only paints.
std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock,
                                                      PathProfile profile);
// Wayland: the compositor's presentation feedback, or none where it is not offered.
std::unique_ptr<PresentationPath> MakeWaylandPath(PresentationClock& clock, PathProfile profile);

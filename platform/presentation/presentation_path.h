// The ways a window's frames reach the screen, and how each says when they got there. The
// presentation clock (presentation_clock.h) picks one when it is first used and drives it.
#pragma once

#include <cstdint>
#include <memory>

class QWidget;
class PresentationClock;

class PresentationPath {
public:
    virtual ~PresentationPath() = default;

    virtual const char* Name() const = 0;
    // A window will be mapped: the path may give it what it needs before the desktop sees it.
    virtual void Prepare(QWidget& /*window*/) {}
    // Frame `frame` of the window begins to be painted, and has been painted and sent. A path
    // that reports presentations calls PresentationClock::Presented for it later, from the
    // event loop or from Poll; one that does not returns once the frame is on the screen.
    virtual void BeginFrame(QWidget& /*window*/, std::uint64_t /*frame*/) {}
    virtual void EndFrame(QWidget& window, std::uint64_t frame) = 0;
    // Whether presentations are reported after EndFrame returns.
    virtual bool Reports() const = 0;
    // Whether a frame that was painted stays off the screen until EndFrame, so that it can be
    // painted ahead and sent when it is due.
    virtual bool HoldsFrames() const { return false; }
    // Reads reports that do not arrive through Qt's event loop.
    virtual void Poll() {}
};

// The display server's own answer: once it has carried out the painting, it is on the screen.
// Reports nothing later; on a platform without a display server it only paints.
std::unique_ptr<PresentationPath> MakeServerRoundTrip(PresentationClock& clock);
// X11: the best path the running X server and window manager offer, or none.
std::unique_ptr<PresentationPath> MakeX11Path(PresentationClock& clock);
// Wayland: the compositor's presentation feedback, or none where it is not offered.
std::unique_ptr<PresentationPath> MakeWaylandPath(PresentationClock& clock);

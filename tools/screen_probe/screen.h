// An X server's screen seen from outside the trainer: finding its windows, reading their pixels
// back, sending real input through the XTEST extension and the window manager's client messages.
#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Pixels of a rectangle as 0xRRGGBB, row by row.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    bool operator==(const Frame&) const = default;
    // One colour all over: nothing drawn on the background.
    bool Uniform() const;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Where the picture shows inside the frame: the top left corner of the place where most of a grid
// of its pixels match exactly, if at least nine tenths do (a focus frame or a blinking cursor may
// differ). Nothing when it shows nowhere.
std::optional<std::pair<int, int>> FindPicture(const Frame& frame, const Frame& picture);

class Screen {
public:
    // Connects to the display (":N"); throws when that fails.
    explicit Screen(const std::string& display);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    xcb_connection_t* Connection() const { return connection_; }
    xcb_window_t Root() const { return root_; }

    // A mapped window of the process with the given title, at the top level or inside a window
    // manager's frame; 0 when there is none yet.
    xcb_window_t FindWindow(pid_t pid, const std::string& title);
    // Waits for such a window; 0 after the timeout.
    xcb_window_t WaitForWindow(pid_t pid, const std::string& title,
                               std::chrono::milliseconds timeout);
    // The window's inside on the screen, in root coordinates.
    ScreenRect ClientArea(xcb_window_t window);

    // What the screen shows in the rectangle (root coordinates).
    Frame Grab(const ScreenRect& rect);
    // The whole screen.
    ScreenRect Bounds();

    // Whether the root window has the property, as a window manager sets _NET_SUPPORTING_WM_CHECK.
    bool RootHasProperty(const char* name);
    // Whether some client owns the selection, as a compositing manager owns _NET_WM_CM_S0.
    bool SelectionOwned(const char* name);

    // A left click at a screen point through XTEST. The press is carried out before the release
    // is sent; the result is the moment the release was sent.
    SteadyClock::time_point Click(int x, int y);

    // Client messages a window manager sends: the close request (WM_DELETE_WINDOW) and the
    // liveness check (_NET_WM_PING). A ping's answer comes back on the root window.
    void SendDeleteWindow(xcb_window_t window);
    void SendPing(xcb_window_t window, std::uint32_t serial);
    // Waits for the answer to the ping with that serial; false after the timeout.
    bool WaitForPingReply(xcb_window_t window, std::uint32_t serial,
                          std::chrono::milliseconds timeout);

    // Waits until the server has carried out every request sent so far.
    void Sync();
    xcb_atom_t Atom(const char* name);

private:
    xcb_window_t FindWindowUnder(xcb_window_t parent, std::uint32_t pid, const std::string& title,
                                 int depth);
    std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    void SendProtocolMessage(xcb_window_t window, const char* protocol, std::uint32_t data1);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool watchingRoot_ = false;
};

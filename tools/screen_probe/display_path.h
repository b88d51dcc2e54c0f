// The ways a desktop brings a window to the screen, each started from Debian's packages on an
// Xvfb server of its own: the bare server, window managers, compositing managers, and a Wayland
// compositor (weston, mutter, sway) drawing into a window of the server, for Xwayland clients and
// native ones.
#pragma once

#include "child_process.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

enum class DisplayPath {
    kPlain,
    kOpenbox,
    kPicom,
    kXfwm4,
    kMutter,
    kWestonXwayland,
    kWestonWayland,
    kMutterXwayland,
    kMutterWayland,
    kSwayXwayland,
    kSwayWayland,
    kKwin,
    kKwinXwayland
};

struct DisplayPathInfo {
    DisplayPath path;
    // For command lines and BENCH_PATHS: "plain", "mutter", "weston-wayland"...
    const char* name;
    // For tables.
    const char* description;
    // What it runs, all of which must be installed.
    std::vector<std::string> programs;
};

const std::vector<DisplayPathInfo>& DisplayPaths();
const DisplayPathInfo& InfoOf(DisplayPath path);
std::optional<DisplayPath> DisplayPathNamed(std::string_view name);
// Whether the program is on PATH, and this process may start it.
bool ProgramInstalled(const std::string& program);
// The first program the path needs that is not installed, or may not start here; empty when it
// has them all.
std::string MissingProgram(DisplayPath path);

// A display path running, for as long as the object lives.
class DesktopSession {
public:
    // Throws when a part of it does not start.
    explicit DesktopSession(DisplayPath path, int width = 1280, int height = 1024);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    DisplayPath Path() const { return path_; }
    // The Xvfb server: its root window shows the composited screen, and input is driven there.
    const std::string& ScreenDisplay() const { return server_.Display(); }
    // The environment that puts a Qt program on this path.
    const std::vector<std::string>& ClientEnvironment() const { return clientEnvironment_; }
    // An X display whose clients' windows reach the screen the way the path's clients do: the
    // server itself, or the Wayland compositor's Xwayland.
    const std::string& HelperDisplay() const { return helperDisplay_; }
    // Whether a client's window shows where its X geometry on the screen's display says. The
    // Wayland compositor places windows on its output itself; they are found by their picture.
    bool PlacesWindowsByX() const;

private:
    void Stop();
    void StartX11Desktop();
    void StartWeston(int width, int height);
    void StartMutterWayland();
    void StartSway();
    void StartKwinXwayland(int width, int height);
    // The environment for a Qt program on the Wayland compositor's socket or on its Xwayland.
    void WaylandClientEnvironment(const std::string& socket, bool xwayland,
                                  const std::vector<std::string>& more = {});
    ChildProcess& Start(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment);
    void StartSessionBus();
    // Waits until the condition holds; throws, with what the last program started wrote, when
    // that program ends first or after a timeout.
    void WaitFor(const std::function<bool()>& condition, const std::string& what);
    // Waits until a Wayland compositor's socket is there and its log names, by `listening`'s
    // first group, the Xwayland display it started, which becomes the helper display; `more`,
    // where given, must hold too.
    void WaitForCompositor(const std::filesystem::path& socket, const std::filesystem::path& log,
                           const std::regex& listening, const std::string& what,
                           const std::function<bool()>& more = {});

    DisplayPath path_;
    XvfbServer server_;
    std::string runtimeDirectory_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    std::string helperDisplay_;
    std::string sessionBus_;
    std::string lastLog_;
    std::vector<std::string> clientEnvironment_;
};

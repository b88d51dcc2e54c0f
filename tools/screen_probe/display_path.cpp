// Display paths started on an Xvfb server of their own.
#include "display_path.h"

#include "screen.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kStartTimeout = 30s;

const DisplayPathInfo kPaths[] = {
    {DisplayPath::kPlain, "plain", "plain Xvfb", {"Xvfb"}},
    {DisplayPath::kOpenbox, "openbox", "openbox", {"Xvfb", "openbox"}},
    {DisplayPath::kPicom, "picom", "openbox + picom (xrender)", {"Xvfb", "openbox", "picom"}},
    {DisplayPath::kXfwm4, "xfwm4", "xfwm4, compositing", {"Xvfb", "xfwm4", "dbus-daemon"}},
    {DisplayPath::kMutter,
     "mutter",
     "mutter --x11, compositing",
     {"Xvfb", "mutter", "dbus-daemon"}},
    {DisplayPath::kWestonXwayland,
     "weston-xwayland",
     "weston (X11 backend) + Xwayland",
     {"Xvfb", "weston", "Xwayland"}},
    {DisplayPath::kWestonWayland,
     "weston-wayland",
     "weston (X11 backend), native Wayland",
     {"Xvfb", "weston", "Xwayland"}},
    {DisplayPath::kMutterXwayland,
     "mutter-xwayland",
     "mutter --wayland (nested) + Xwayland",
     {"Xvfb", "mutter", "dbus-daemon", "Xwayland"}},
    {DisplayPath::kMutterWayland,
     "mutter-wayland",
     "mutter --wayland (nested), native Wayland",
     {"Xvfb", "mutter", "dbus-daemon", "Xwayland"}},
    {DisplayPath::kSwayXwayland,
     "sway-xwayland",
     "sway (X11 backend, pixman) + Xwayland",
     {"Xvfb", "sway", "Xwayland", "unshare"}},
    {DisplayPath::kSwayWayland,
     "sway-wayland",
     "sway (X11 backend, pixman), native Wayland",
     {"Xvfb", "sway", "Xwayland", "unshare"}},
    {DisplayPath::kKwin, "kwin", "kwin_x11, compositing", {"Xvfb", "kwin_x11", "dbus-daemon"}},
    {DisplayPath::kKwinXwayland,
     "kwin-xwayland",
     "kwin_wayland (nested) + Xwayland",
     {"Xvfb", "kwin_wayland", "dbus-daemon", "Xwayland"}},
};

} // namespace

namespace {

// Whether this process may start the file: a program given capabilities of its own (KWin's
// kwin_wayland has CAP_SYS_RESOURCE) is refused where the process may not hold them, as in a
// container whose bounding set leaves them out.
bool MayStart(const std::string& file)
{
    vfs_cap_data capabilities{};
    const ssize_t size =
        getxattr(file.c_str(), "security.capability", &capabilities, sizeof capabilities);
    if (size < static_cast<ssize_t>(XATTR_CAPS_SZ_1) ||
        !(capabilities.magic_etc & VFS_CAP_FLAGS_EFFECTIVE))
        return true;
    const int words = size >= static_cast<ssize_t>(XATTR_CAPS_SZ_2) ? 2 : 1;
    for (int word = 0; word < words; ++word)
        for (int bit = 0; bit < 32; ++bit)
            if ((capabilities.data[word].permitted & (1u << bit)) &&
                prctl(PR_CAPBSET_READ, word * 32 + bit, 0, 0, 0) != 1)
                return false;
    return true;
}

} // namespace

bool ProgramInstalled(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string directory; std::getline(path, directory, ':');) {
        const std::string file = directory + '/' + program;
        if (!directory.empty() && access(file.c_str(), X_OK) == 0)
            return MayStart(file);
    }
    return false;
}

namespace {

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// No panel, no animations, no screen blanking, no on-screen keyboard: nothing on the output
// but the windows, on a background of one colour.
constexpr const char* kWestonConfiguration = R"([core]
idle-time=0
[shell]
background-color=0xff203040
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[input-method]
path=
)";

// Xwayland at hand, the trainer floating at its own size, nothing on the output but windows on a
// background of one colour; sway says where its Xwayland listens once it is up.
constexpr const char* kSwayConfiguration = R"(xwayland enable
output * bg #203040 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
for_window [title="^Цифмиг$"] floating enable
for_window [title="Цифмиг"] floating enable
exec sh -c 'echo "$DISPLAY" > "$XDG_RUNTIME_DIR/xwayland-display"'
)";

// The Xwayland sway starts, open to every client: run as a user of a namespace of its own, as
// sway is here, Xwayland 24 turns away even sway's own connection.
constexpr const char* kSwayXwayland = R"(#!/bin/sh
exec Xwayland "$@" -ac
)";

// What KWin starts as its session once its Wayland socket and its Xwayland are up: it says
// where that Xwayland listens, and the cookie file it lets clients in with (or nothing), on two
// lines written at once, and lives as long as the session.
constexpr const char* kKwinSession = R"(#!/bin/sh
f=$XDG_RUNTIME_DIR/xwayland-display
printf '%s\n%s\n' "$DISPLAY" "${XAUTHORITY:-}" >"$f.new"
mv "$f.new" "$f"
exec sleep infinity
)";

bool WaylandCompositor(DisplayPath path)
{
    switch (path) {
    case DisplayPath::kWestonXwayland:
    case DisplayPath::kWestonWayland:
    case DisplayPath::kMutterXwayland:
    case DisplayPath::kMutterWayland:
    case DisplayPath::kSwayXwayland:
    case DisplayPath::kSwayWayland:
    case DisplayPath::kKwinXwayland:
        return true;
    default:
        return false;
    }
}

bool OnXwayland(DisplayPath path)
{
    return path == DisplayPath::kWestonXwayland || path == DisplayPath::kMutterXwayland ||
           path == DisplayPath::kSwayXwayland || path == DisplayPath::kKwinXwayland;
}

} // namespace

const std::vector<DisplayPathInfo>& DisplayPaths()
{
    static const std::vector<DisplayPathInfo> paths(std::begin(kPaths), std::end(kPaths));
    return paths;
}

const DisplayPathInfo& InfoOf(DisplayPath path)
{
    for (const auto& info : DisplayPaths())
        if (info.path == path)
            return info;
    throw std::invalid_argument("unknown display path");
}

std::optional<DisplayPath> DisplayPathNamed(std::string_view name)
{
    for (const auto& info : DisplayPaths())
        if (name == info.name)
            return info.path;
    return std::nullopt;
}

std::string MissingProgram(DisplayPath path)
{
    for (const auto& program : InfoOf(path).programs)
        if (!ProgramInstalled(program))
            return program;
    return {};
}

DesktopSession::DesktopSession(DisplayPath path, int width, int height)
    : path_(path), server_(width, height)
{
    char directory[] = "/tmp/tsifmig-desktop-XXXXXX";
    if (!mkdtemp(directory))
        throw std::runtime_error("cannot make a runtime directory");
    runtimeDirectory_ = directory;
    helperDisplay_ = ScreenDisplay();
    clientEnvironment_ = {"DISPLAY=" + ScreenDisplay(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="};
    // Where no session bus is started, nothing launches one of its own that would outlive us.
    sessionBus_ = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDirectory_ + "/no-bus";
    try {
        if (path == DisplayPath::kWestonXwayland || path == DisplayPath::kWestonWayland)
            StartWeston(width * 4 / 5, height * 3 / 4);
        else if (path == DisplayPath::kMutterXwayland || path == DisplayPath::kMutterWayland)
            StartMutterWayland();
        else if (path == DisplayPath::kSwayXwayland || path == DisplayPath::kSwayWayland)
            StartSway();
        else if (path == DisplayPath::kKwinXwayland)
            StartKwinXwayland(width * 4 / 5, height * 3 / 4);
        else if (path != DisplayPath::kPlain)
            StartX11Desktop();
    } catch (...) {
        Stop();
        throw;
    }
}

DesktopSession::~DesktopSession()
{
    Stop();
}

void DesktopSession::Stop()
{
    // The last started first: a compositor before the session bus it uses.
    while (!processes_.empty()) {
        processes_.back()->Terminate(2s);
        processes_.pop_back();
    }
    if (!runtimeDirectory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDirectory_, ignored);
        runtimeDirectory_.clear();
    }
}

bool DesktopSession::PlacesWindowsByX() const
{
    return !WaylandCompositor(path_);
}

ChildProcess& DesktopSession::Start(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment)
{
    auto withRuntime = environment;
    // Settings in memory: compositors started side by side share no settings database, whose
    // reader thread once took mutter down while others started.
    withRuntime.insert(withRuntime.end(),
                       {"XDG_RUNTIME_DIR=" + runtimeDirectory_, "GSETTINGS_BACKEND=memory"});
    lastLog_ =
        runtimeDirectory_ + '/' + std::filesystem::path(arguments[0]).filename().string() + ".log";
    const int output = open(lastLog_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    processes_.push_back(std::make_unique<ChildProcess>(arguments, withRuntime, -1, true, output));
    if (output >= 0)
        close(output);
    return *processes_.back();
}

void DesktopSession::WaitFor(const std::function<bool()>& condition, const std::string& what)
{
    const auto deadline = SteadyClock::now() + kStartTimeout;
    while (!condition()) {
        const auto ended = processes_.back()->WaitForExit(0ms);
        if (SteadyClock::now() >= deadline || ended) {
            std::string output = ReadFile(lastLog_);
            if (output.size() > 2000)
                output = "..." + output.substr(output.size() - 2000);
            const std::string how =
                ended ? " (it ended with status " + std::to_string(*ended) + ")" : "";
            throw std::runtime_error(what + " did not start" + how + "; it wrote:\n" + output);
        }
        std::this_thread::sleep_for(20ms);
    }
}

void DesktopSession::WaitForCompositor(const std::filesystem::path& socket,
                                       const std::filesystem::path& log,
                                       const std::regex& listening, const std::string& what,
                                       const std::function<bool()>& more)
{
    WaitFor(
        [&] {
            std::smatch match;
            const std::string text = ReadFile(log);
            if (!std::filesystem::exists(socket) || !std::regex_search(text, match, listening))
                return false;
            helperDisplay_ = match[1];
            return !more || more();
        },
        what);
}

void DesktopSession::StartSessionBus()
{
    const std::string socket = runtimeDirectory_ + "/bus";
    Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
          {});
    WaitFor([&] { return std::filesystem::exists(socket); }, "the session bus");
    sessionBus_ = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket;
}

void DesktopSession::StartX11Desktop()
{
    const std::string display = "DISPLAY=" + ScreenDisplay();
    bool compositing = true;
    switch (path_) {
    case DisplayPath::kOpenbox:
    case DisplayPath::kPicom:
        Start({"openbox", "--sm-disable"}, {display, sessionBus_});
        compositing = path_ == DisplayPath::kPicom;
        break;
    case DisplayPath::kXfwm4:
        StartSessionBus();
        Start({"xfwm4", "--compositor=on", "--sm-client-disable"}, {display, sessionBus_});
        break;
    case DisplayPath::kMutter:
        StartSessionBus();
        Start({"mutter", "--x11", "--replace", "--sm-disable"}, {display, sessionBus_});
        break;
    case DisplayPath::kKwin:
        StartSessionBus();
        Start({"kwin_x11", "--replace"}, {display, sessionBus_});
        break;
    default:
        break;
    }
    Screen screen(ScreenDisplay());
    WaitFor([&] { return screen.RootHasProperty("_NET_SUPPORTING_WM_CHECK"); },
            InfoOf(path_).programs[1]);
    if (path_ == DisplayPath::kPicom)
        Start({"picom", "--backend", "xrender", "--config", "/dev/null"}, {display, sessionBus_});
    if (compositing)
        WaitFor([&] { return screen.SelectionOwned("_NET_WM_CM_S0"); },
                "the compositing manager of " + std::string(InfoOf(path_).description));
    clientEnvironment_.insert(clientEnvironment_.end(),
                              {"XDG_RUNTIME_DIR=" + runtimeDirectory_, sessionBus_});
}

void DesktopSession::StartWeston(int width, int height)
{
    const std::filesystem::path directory(runtimeDirectory_);
    std::ofstream(directory / "weston.ini") << kWestonConfiguration;
    const std::string socket = "wayland-tsifmig";
    const auto log = directory / "weston.log";
    Start({"weston", "--config=" + (directory / "weston.ini").string(), "--backend=x11-backend.so",
           "--use-pixman", "--xwayland", "--socket=" + socket, "--width=" + std::to_string(width),
           "--height=" + std::to_string(height), "--log=" + log.string()},
          {"DISPLAY=" + ScreenDisplay(), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", sessionBus_});
    // Xwayland starts when its first client connects; weston says where it listens.
    WaitForCompositor(directory / socket, log, std::regex("xserver listening on display (:[0-9]+)"),
                      "weston");
    WaylandClientEnvironment(socket, OnXwayland(path_));
}

void DesktopSession::WaylandClientEnvironment(const std::string& socket, bool xwayland,
                                              const std::vector<std::string>& more)
{
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDirectory_;
    if (xwayland)
        clientEnvironment_ = {"DISPLAY=" + helperDisplay_, "QT_QPA_PLATFORM=xcb",
                              "WAYLAND_DISPLAY=", runtime, sessionBus_};
    else
        clientEnvironment_ = {"DISPLAY=", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + socket,
                              runtime, sessionBus_};
    clientEnvironment_.insert(clientEnvironment_.end(), more.begin(), more.end());
}

void DesktopSession::StartMutterWayland()
{
    // GNOME on Wayland, nested: its output is a window of the server. Its Xwayland takes the
    // first free display number, which it says, and lets in the clients that bring its cookie.
    StartSessionBus();
    const std::filesystem::path directory(runtimeDirectory_);
    const std::string socket = "wayland-tsifmig";
    Start({"mutter", "--wayland", "--nested", "--wayland-display", socket},
          {"DISPLAY=" + ScreenDisplay(), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", sessionBus_});
    std::string authority;
    WaitForCompositor(
        directory / socket, lastLog_, std::regex("Using public X11 display (:[0-9]+)"), "mutter",
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(directory))
                if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth."))
                    authority = entry.path().string();
            return !authority.empty();
        });
    // The measuring window of this process goes to that Xwayland too; the Xvfb server lets
    // anyone in, cookie or not.
    setenv("XAUTHORITY", authority.c_str(), 1);
    WaylandClientEnvironment(socket, OnXwayland(path_), {"XAUTHORITY=" + authority});
}

void DesktopSession::StartSway()
{
    const std::filesystem::path directory(runtimeDirectory_);
    std::ofstream(directory / "sway.conf") << kSwayConfiguration;
    const auto xwayland = directory / "xwayland";
    std::ofstream(xwayland) << kSwayXwayland;
    std::filesystem::permissions(xwayland, std::filesystem::perms::owner_all);
    const auto displayFile = directory / "xwayland-display";
    std::vector<std::string> command{"sway", "-c", (directory / "sway.conf").string()};
    // sway refuses to run as root; in a user namespace of its own it runs as a user.
    if (geteuid() == 0)
        command.insert(command.begin(),
                       {"unshare", "--user", "--map-user=1000", "--map-group=1000"});
    Start(command, {"DISPLAY=" + ScreenDisplay(), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=",
                    "WLR_BACKENDS=x11", "WLR_RENDERER=pixman", "WLR_X11_OUTPUTS=1",
                    "WLR_XWAYLAND=" + xwayland.string(), sessionBus_});
    std::string socket;
    WaitFor(
        [&] {
            const std::string display = ReadFile(displayFile);
            if (display.size() < 3 || display.back() != '\n')
                return false;
            helperDisplay_ = display.substr(0, display.size() - 1);
            for (const auto& entry : std::filesystem::directory_iterator(directory)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("wayland-") && !name.ends_with(".lock"))
                    socket = name;
            }
            return !socket.empty();
        },
        "sway");
    WaylandClientEnvironment(socket, OnXwayland(path_));
}

void DesktopSession::StartKwinXwayland(int width, int height)
{
    // KDE Plasma on Wayland, nested: its output is a window of the server, and its Xwayland
    // starts with it. (Its native Wayland clients are not a path yet: the trainer's window
    // comes up cut short there, drawn with Qt's own decorations.)
    StartSessionBus();
    const std::filesystem::path directory(runtimeDirectory_);
    const auto session = directory / "kwin-session";
    std::ofstream(session) << kKwinSession;
    std::filesystem::permissions(session, std::filesystem::perms::owner_all);
    const auto displayFile = directory / "xwayland-display";
    const std::string socket = "wayland-tsifmig";
    Start({"kwin_wayland", "--x11-display", ScreenDisplay(), "--xwayland", "--socket", socket,
           "--width", std::to_string(width), "--height", std::to_string(height),
           "--exit-with-session", session.string()},
          {"DISPLAY=" + ScreenDisplay(), "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", sessionBus_});
    std::string authority;
    WaitFor(
        [&] {
            std::istringstream lines(ReadFile(displayFile));
            std::string display;
            if (!std::getline(lines, display) || display.size() < 2 ||
                !std::getline(lines, authority) || !std::filesystem::exists(directory / socket))
                return false;
            helperDisplay_ = display;
            return true;
        },
        "kwin_wayland");
    if (authority.empty()) {
        WaylandClientEnvironment(socket, OnXwayland(path_));
        return;
    }
    // The measuring window of this process goes to that Xwayland too.
    setenv("XAUTHORITY", authority.c_str(), 1);
    WaylandClientEnvironment(socket, OnXwayland(path_), {"XAUTHORITY=" + authority});
}

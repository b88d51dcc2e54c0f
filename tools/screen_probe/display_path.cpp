// Display paths started on an Xvfb server of their own.
#include "display_path.h"

#include "screen.h"

#include <fcntl.h>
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
};

} // namespace

bool ProgramInstalled(const std::string& program)
{
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string directory; std::getline(path, directory, ':');)
        if (!directory.empty() && access((directory + '/' + program).c_str(), X_OK) == 0)
            return true;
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
    return path_ != DisplayPath::kWestonXwayland && path_ != DisplayPath::kWestonWayland;
}

ChildProcess& DesktopSession::Start(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment)
{
    auto withRuntime = environment;
    withRuntime.push_back("XDG_RUNTIME_DIR=" + runtimeDirectory_);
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
        if (SteadyClock::now() >= deadline || !processes_.back()->Running()) {
            std::string output = ReadFile(lastLog_);
            if (output.size() > 2000)
                output = "..." + output.substr(output.size() - 2000);
            throw std::runtime_error(what + " did not start; it wrote:\n" + output);
        }
        std::this_thread::sleep_for(20ms);
    }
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
    const std::regex listening("xserver listening on display (:[0-9]+)");
    WaitFor(
        [&] {
            std::smatch match;
            const std::string text = ReadFile(log);
            if (!std::filesystem::exists(directory / socket) ||
                !std::regex_search(text, match, listening))
                return false;
            helperDisplay_ = match[1];
            return true;
        },
        "weston");
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDirectory_;
    if (path_ == DisplayPath::kWestonXwayland)
        clientEnvironment_ = {"DISPLAY=" + helperDisplay_, "QT_QPA_PLATFORM=xcb",
                              "WAYLAND_DISPLAY=", runtime, sessionBus_};
    else
        clientEnvironment_ = {"DISPLAY=", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + socket,
                              runtime, sessionBus_};
}

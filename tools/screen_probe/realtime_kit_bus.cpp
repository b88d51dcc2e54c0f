// A private system bus with polkit and RealtimeKit.
#include "realtime_kit_bus.h"

#include "display_path.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs a private system bus in a temporary folder, with polkit and RealtimeKit attached to it. The
// constructor brings them up in order of dependence: the bus's socket, then polkit, then
// RealtimeKit, with a D-Bus property read as proof that a service answers. The bus address, passed
// to children through their environment, ties the processes together. RealtimeKit can be stopped,
// restarted or paused while the bus and polkit stay up, and its output gathers in one log across
// restarts.
constexpr const char* kSystemBusConfig = "/usr/share/dbus-1/system.conf";
constexpr const char* kPolkit = "/usr/lib/polkit-1/polkitd";
constexpr const char* kRealtimeKit = "/usr/libexec/rtkit-daemon";
constexpr auto kStartTimeout = 20s;

// The dbus package's own system bus configuration, listening at `address`, in the foreground,
// as the user who starts it, logging nowhere, its relative folder of services' policies made
// absolute (it resolves against the copy's folder) and starting no services by itself.
std::string BusConfiguration(const std::string& address)
{
    std::ifstream file(kSystemBusConfig);
    std::stringstream text;
    text << file.rdbuf();
    std::string config = text.str();
    // With the fork element left in, the process started here could end while the daemon ran on
    // under another pid, out of reach of the signals sent to bus_. The [^<]* keeps a match inside
    // one element.
    for (const char* dropped :
         {R"(<user>[^<]*</user>)", R"(<fork\s*/>)", R"(<pidfile>[^<]*</pidfile>)",
          R"(<syslog\s*/>)", R"(<standard_system_servicedirs\s*/>)"})
        config = std::regex_replace(config, std::regex(dropped), "");
    config = std::regex_replace(config, std::regex(R"(<listen>[^<]*</listen>)"),
                                "<listen>" + address + "</listen>");
    config = std::regex_replace(config, std::regex(R"(<includedir>system\.d</includedir>)"),
                                "<includedir>/usr/share/dbus-1/system.d</includedir>");
    return config;
}

// Gives the exit code, or -1 when the program has not ended within 10 s, so a hung call counts as
// a failed one in the caller's retry loop.
int QuietRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildProcess process(arguments, environment, -1, false, nowhere);
    close(nowhere);
    return process.WaitForExit(10s).value_or(-1);
}

} // namespace

bool RealtimeKitBus::Available()
{
    return geteuid() == 0 && getpwnam("rtkit") && ProgramInstalled("dbus-daemon") &&
           ProgramInstalled("dbus-send") && access(kPolkit, X_OK) == 0 &&
           access(kRealtimeKit, X_OK) == 0 && access(kSystemBusConfig, R_OK) == 0;
}

RealtimeKitBus::RealtimeKitBus(const std::vector<std::string>& realtimeKitOptions)
{
    std::string folder = (std::filesystem::temp_directory_path() / "tsifmig-bus-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place and creates the folder as 0700; the
    // permissions added below make it 0755.
    if (!mkdtemp(folder.data()))
        throw std::runtime_error("no folder for the system bus");
    folder_ = folder;
    // polkit and RealtimeKit run as users of their own, and so may the trainer.
    std::filesystem::permissions(
        folder_,
        std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
            std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
        std::filesystem::perm_options::add);
    address_ = "unix:path=" + folder_ + "/bus";
    const std::string config = folder_ + "/system.conf";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // dbus-daemon starts.
    std::ofstream(config) << BusConfiguration(address_);
    const std::vector<std::string> environment{Environment()};
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork"},
                 environment, -1, false, nowhere);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // polkit needs the bus when it starts, so the socket should exist by then. Running out of time
    // is not reported here; the wait for polkit below throws instead.
    while (!std::filesystem::exists(folder_ + "/bus") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    polkit_.emplace(std::vector<std::string>{kPolkit, "--no-debug"}, environment, -1, false,
                    nowhere);
    close(nowhere);
    WaitForService({"--dest=org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                    "org.freedesktop.DBus.Properties.Get",
                    "string:org.freedesktop.PolicyKit1.Authority", "string:BackendName"});
    realtimeKitOptions_ = realtimeKitOptions;
    StartRealtimeKit();
}

void RealtimeKitBus::StartRealtimeKit()
{
    // RealtimeKit sets its own RLIMIT_FSIZE to 0 once it runs: what it writes must go to a pipe,
    // not to a file.
    int log[2];
    if (pipe2(log, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Takes what the previous daemon left in the old pipe before that is closed. On the first
    // start the descriptor is -1, so the read fails and nothing is added.
    Log();
    if (logPipe_ >= 0)
        close(logPipe_);
    logPipe_ = log[0];
    // Lets the read in Log() return at once when the pipe is empty, instead of blocking while the
    // daemon lives.
    fcntl(logPipe_, F_SETFL, O_NONBLOCK);
    // Without its limit on the processes of its user, as several may run at once here.
    std::vector<std::string> arguments{kRealtimeKit, "--stderr", "--no-limit-resources"};
    arguments.insert(arguments.end(), realtimeKitOptions_.begin(), realtimeKitOptions_.end());
    realtimeKit_.reset();
    realtimeKit_.emplace(arguments, std::vector<std::string>{Environment()}, -1, false, log[1]);
    close(log[1]);
    WaitForService({"--dest=org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                    "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.RealtimeKit1",
                    "string:RTTimeUSecMax"});
}

// Leaves the log pipe open, so Log() can still fetch what the daemon wrote last; a second call
// does nothing.
void RealtimeKitBus::StopRealtimeKit()
{
    if (realtimeKit_)
        realtimeKit_->Kill();
    realtimeKit_.reset();
}

void RealtimeKitBus::PauseRealtimeKit(bool paused)
{
    if (realtimeKit_)
        kill(realtimeKit_->Pid(), paused ? SIGSTOP : SIGCONT);
}

// While the bus is stopped, calls on it get no reply, so StartRealtimeKit() cannot succeed until
// it goes on.
void RealtimeKitBus::PauseBus(bool paused)
{
    if (bus_)
        kill(bus_->Pid(), paused ? SIGSTOP : SIGCONT);
}

RealtimeKitBus::~RealtimeKitBus()
{
    // A stopped process does not act on SIGTERM until it continues, so both are woken before the
    // daemons are released in reverse order of their start.
    PauseRealtimeKit(false);
    PauseBus(false);
    realtimeKit_.reset();
    polkit_.reset();
    bus_.reset();
    if (logPipe_ >= 0)
        close(logPipe_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void RealtimeKitBus::WaitForService(const std::vector<std::string>& call)
{
    std::vector<std::string> arguments{"dbus-send", "--system", "--print-reply"};
    arguments.insert(arguments.end(), call.begin(), call.end());
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // With --print-reply, dbus-send waits for the answer and fails on an error. The deadline is
    // checked after a failed run: if calls hang, the first gives up at 10 s and the second at
    // about 20.05 s, which throws.
    while (QuietRun(arguments, {Environment()}) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("not on the private system bus: " + call.front() + "\n" +
                                     Log());
        std::this_thread::sleep_for(50ms);
    }
}

std::string RealtimeKitBus::Log()
{
    char buffer[4096];
    for (ssize_t got; (got = read(logPipe_, buffer, sizeof buffer)) > 0;)
        log_.append(buffer, static_cast<size_t>(got));
    return log_;
}

// Options and executable go in unquoted, so the shell splits them at spaces.
void WriteSetprivScript(const std::string& path, const std::string& executable,
                        const std::vector<std::string>& options)
{
    std::ofstream script(path);
    script << "#!/bin/sh\nexec setpriv";
    for (const auto& option : options)
        script << ' ' << option;
    script << " -- " << executable << '\n';
    script.close();
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
}

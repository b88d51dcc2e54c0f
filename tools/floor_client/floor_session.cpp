// The floor client driven from outside.
#include "floor_session.h"

#include "floor_picture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Applies twice in the constructor, to the ready line and then afresh to the search for the
// window, so these two waits together can last about a minute.
constexpr auto kStartTimeout = 30s;

// The environment of the path's clients, less Qt's: the compositor's socket on the native
// Wayland paths, the path's X display on the others.
std::vector<std::string> ClientEnvironment(const DesktopSession& desktop)
{
    std::vector<std::string> environment;
    // Only a prefix counts: "QT_SCALE_FACTOR=2" is dropped, "MY_QT_X=1" stays.
    for (const auto& entry : desktop.ClientEnvironment())
        if (entry.rfind("QT_", 0) != 0)
            environment.push_back(entry);
    return environment;
}

} // namespace

FloorSession::FloorSession(const std::string& executable, DisplayPath path)
    : desktop_(std::make_unique<DesktopSession>(path))
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("cannot make the floor client's control socket");
    control_ = ends[0];
    client_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{executable, "--control-fd", std::to_string(ends[1])},
        ClientEnvironment(*desktop_), ends[1]);
    // With this copy left open, the client's exit would bring no end of file, and ReadLine would
    // wait out its timeout instead of failing at once.
    close(ends[1]);
    const std::string ready = ReadLine(kStartTimeout);
    // A client that finds no display answers "failed" and the reason, which the exception then
    // carries.
    if (ready.rfind("ready ", 0) != 0)
        throw std::runtime_error("the floor client did not start: " + ready);
    description_ = ready.substr(6);

    // Found by its picture, twice at the same place: where the window manager or the compositor
    // put it for good.
    Screen screen(desktop_->ScreenDisplay());
    const Frame picture{floor_picture::kWidth, floor_picture::kHeight,
                        floor_picture::Pixels(false)};
    // Stands for "not found"; the test for found.first >= 0 keeps two misses in a row from passing
    // as a window at rest.
    std::pair<int, int> last{-1, -1};
    for (const auto deadline = SteadyClock::now() + kStartTimeout;;) {
        const auto found =
            FindPicture(screen.Grab(screen.Bounds()), picture).value_or(std::pair{-1, -1});
        if (found.first >= 0 && found == last) {
            // A window found at (100, 50) puts the number at (120, 70).
            number_ = {found.first + floor_picture::kNumberX,
                       found.second + floor_picture::kNumberY, floor_picture::kNumberWidth,
                       floor_picture::kNumberHeight};
            return;
        }
        last = found;
        if (SteadyClock::now() >= deadline)
            throw std::runtime_error("the floor client's window did not reach the screen");
        std::this_thread::sleep_for(100ms);
    }
}

FloorSession::~FloorSession()
{
    // The client goes before the display it shows on: desktop_ is destroyed only after this body.
    client_.reset();
    if (control_ >= 0)
        close(control_);
}

void FloorSession::SendLine(const std::string& line)
{
    const std::string text = line + '\n';
    // MSG_NOSIGNAL makes a closed socket an error here, where SIGPIPE would end the whole process.
    if (send(control_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the floor client is gone");
}

std::string FloorSession::ReadLine(std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        // Looked at before polling, since one read can bring more than a line; the rest stays in
        // input_ for the next call.
        if (const auto end = input_.find('\n'); end != std::string::npos) {
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            return line;
        }
        // Reckoned anew each round, so that a line coming in pieces does not stretch the timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd fd{control_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("the floor client did not answer in time");
        char buffer[512];
        const ssize_t got = read(control_, buffer, sizeof buffer);
        if (got <= 0)
            throw std::runtime_error("the floor client ended");
        input_.append(buffer, static_cast<size_t>(got));
    }
}

std::vector<StateChange> FloorSession::RunTask(int shows, int duration)
{
    // Watching starts before the command is sent, because the client shows the number as soon as
    // it reads it.
    RegionWatcher number(desktop_->ScreenDisplay(), number_, BlankOrDrawn);
    SendLine("task " + std::to_string(shows) + ' ' + std::to_string(duration));
    // For 3 showings of 100 ms this is 600 ms, to which the wait adds 10 s of slack.
    const auto task = std::chrono::milliseconds(2 * shows * duration);
    report_ = ReadLine(task + 10s);
    number.WaitUntil(
        [shows](const auto& changes) {
            // The client's answer can precede the probe's sight of the last change. Running out of
            // time is not checked here, so callers count the showings themselves.
            return CountEntries(changes, kDrawn) >= shows && changes.back().state == kBlank;
        },
        1s);
    // As the trainer's task is watched: the last pause ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(duration) + 50ms);
    number.Stop();
    return number.Changes();
}

std::optional<int> FloorSession::Quit()
{
    // Throws if the client has already gone, so an earlier exit does not come back as an exit
    // code.
    SendLine("quit");
    return client_->WaitForExit(5s);
}

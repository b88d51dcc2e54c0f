// The trainer on an X server of its own, driven from outside.
#include "trainer_session.h"

#include "src/Unit1.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Looks the name up in the form's own description, so the bounds are relative to the window's
// client area. An unknown name throws instead of sending a click to a wrong place.
Bounds ControlBounds(const char* name)
{
    for (const auto& control : TForm1::Description.controls)
        if (std::strcmp(NameOf(control), name) == 0)
            return BoundsOf(control);
    throw std::invalid_argument(std::string("no control named ") + name);
}

constexpr auto kWindowTimeout = 30s;

// Waits for two equal grabs 200 ms apart. A uniform frame doesn't count, since a window not yet
// painted, or a failed grab, would look settled too. After ten seconds it returns the last grab as
// it is.
Frame SettledGrab(Screen& screen, const ScreenRect& area)
{
    Frame last = screen.Grab(area);
    const auto deadline = SteadyClock::now() + 10s;
    while (SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        Frame now = screen.Grab(area);
        if (now == last && !now.Uniform())
            break;
        last = std::move(now);
    }
    return last;
}

} // namespace

// Counts nearly pure lime and red pixels, so 0x00FF00 counts as lime, while text edges blended
// with the background mostly fall between the limits. Up to 20 pixels of a colour are taken as no
// verdict.
RegionState VerdictShown(const Frame& frame)
{
    int lime = 0;
    int red = 0;
    for (const auto pixel : frame.pixels) {
        const int r = static_cast<int>(pixel >> 16);
        const int g = static_cast<int>((pixel >> 8) & 0xFF);
        const int b = static_cast<int>(pixel & 0xFF);
        lime += g > 200 && r < 100 && b < 100 ? 1 : 0;
        red += r > 200 && g < 100 && b < 100 ? 1 : 0;
    }
    // Where both are up, the wrong one lies on top.
    if (red > 20)
        return kWrong;
    return lime > 20 ? kCorrect : kNoVerdict;
}

std::vector<std::string> TrainerEnvironment(const std::string& display)
{
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="};
}

// Starts a trainer on a bare server once for each executable and environment, and returns a copy
// of the kept picture afterwards. The lock is held throughout, so a second caller waits for the
// first one's picture. The same variables in another order make a separate entry.
Frame MainWindowPicture(const std::string& executable, const std::vector<std::string>& environment)
{
    static std::mutex mutex;
    static std::map<std::vector<std::string>, Frame> pictures;
    std::vector<std::string> key{executable};
    key.insert(key.end(), environment.begin(), environment.end());
    std::lock_guard lock(mutex);
    if (const auto known = pictures.find(key); known != pictures.end())
        return known->second;

    // The order of these locals matters: they are destroyed in reverse, the trainer first, then
    // the connection, and the server they both use last.
    XvfbServer server;
    Screen screen(server.Display());
    auto trainerEnvironment = TrainerEnvironment(server.Display());
    trainerEnvironment.insert(trainerEnvironment.end(), environment.begin(), environment.end());
    ChildProcess trainer({executable}, trainerEnvironment);
    const xcb_window_t window =
        screen.WaitForWindow(trainer.Pid(), TForm1::Description.caption, kWindowTimeout);
    if (!window)
        throw std::runtime_error("the trainer's main window did not appear on a bare X server");
    // The entry is made only after the grab, so a start that throws leaves nothing behind and the
    // next call tries again.
    return pictures[key] = SettledGrab(screen, screen.ClientArea(window));
}

TrainerSession::TrainerSession(const std::string& executable,
                               const std::vector<std::string>& environment, DisplayPath path,
                               bool recordAccount)
    : desktop_(std::make_unique<DesktopSession>(path))
{
    // Taken first: it runs a trainer of its own.
    const Frame picture =
        path == DisplayPath::kPlain ? Frame{} : MainWindowPicture(executable, environment);
    auto trainerEnvironment = desktop_->ClientEnvironment();
    trainerEnvironment.insert(trainerEnvironment.end(), environment.begin(), environment.end());
    screen_ = std::make_unique<Screen>(Display());
    started_ = SteadyClock::now();
    int output = -1;
    if (recordAccount) {
        // mkstemp replaces the X's in place, so the name needs a writable array and is copied to
        // accountFile_ only afterwards.
        char name[] = "/tmp/tsifmig-account-XXXXXX";
        output = mkstemp(name);
        if (output < 0)
            throw std::runtime_error("cannot make a file for the clock's account");
        accountFile_ = name;
        trainerEnvironment.push_back(kClockAccountRules);
    }
    trainer_ = std::make_unique<ChildProcess>(std::vector<std::string>{executable},
                                              trainerEnvironment, -1, false, output);
    // This process needs no descriptor of its own any more: Account opens the file by its name.
    if (output >= 0)
        close(output);
    // Here X can't tell where the trainer's window is, so it is looked for in the pixels of the
    // whole screen, and mainWindow_ is not set.
    if (!desktop_->PlacesWindowsByX()) {
        FindMainWindowByPicture(picture);
        return;
    }
    mainWindow_ = screen_->WaitForWindow(trainer_->Pid(), TForm1::Description.caption,
                                         std::chrono::seconds(30));
    if (!mainWindow_)
        throw std::runtime_error("the trainer's main window did not appear");
    clientArea_ = screen_->ClientArea(mainWindow_);
    // The picture is empty on this path, so the search below could never succeed.
    if (path == DisplayPath::kPlain)
        return;
    // A window manager may still place the window after it is mapped, and a compositor shows
    // it a frame or more later: wait until the screen shows it where it stays.
    const auto deadline = SteadyClock::now() + kWindowTimeout;
    for (;;) {
        std::this_thread::sleep_for(50ms);
        const ScreenRect now = screen_->ClientArea(mainWindow_);
        // Compares the position with that of the round before, at least 50 ms earlier. The new
        // area is kept either way, so a changed size is taken over too.
        const bool settled = now.x == clientArea_.x && now.y == clientArea_.y;
        clientArea_ = now;
        // Both must hold in the same round: a window at rest may not have been shown yet, and one
        // already shown may still move.
        if (settled && FindPicture(screen_->Grab(clientArea_), picture))
            return;
        if (SteadyClock::now() >= deadline)
            throw std::runtime_error("the trainer's main window did not reach the screen");
    }
}

void TrainerSession::FindMainWindowByPicture(const Frame& picture)
{
    const ScreenRect whole = screen_->Bounds();
    // The pair -1,-1 stands for not found. The check for a non-negative x below keeps two misses
    // in a row from passing as a window at rest.
    std::pair<int, int> last{-1, -1};
    const auto deadline = SteadyClock::now() + kWindowTimeout;
    for (;;) {
        const auto found = FindPicture(screen_->Grab(whole), picture).value_or(std::pair{-1, -1});
        // Twice at the same place: the window is where it stays.
        if (found.first >= 0 && found == last) {
            // The size comes from the picture, as there is no window to ask for it.
            clientArea_ = {found.first, found.second, picture.width, picture.height};
            return;
        }
        last = found;
        if (SteadyClock::now() >= deadline)
            throw std::runtime_error("the trainer's main window did not reach the screen");
        std::this_thread::sleep_for(100ms);
    }
}

// Adds the control's place in the form to the client area found by the constructor: an area at
// 104,74 and a control at 10,20 give 114,94.
ScreenRect TrainerSession::OnScreen(const char* control)
{
    const Bounds bounds = ControlBounds(control);
    return {clientArea_.x + bounds.left, clientArea_.y + bounds.top, bounds.width, bounds.height};
}

// One xdotool run carries out its whole argument list in order, so callers chain a move, a click
// and typing into a single process.
int TrainerSession::Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(command, {"DISPLAY=" + Display()});
}

std::vector<std::string> TrainerSession::PointerTo(int x, int y)
{
    std::vector<std::string> move;
    if (!desktop_->PlacesWindowsByX()) {
        // The Wayland compositor's X11 backend follows the pointer by its motions from where it
        // entered the compositor's window: entering anew puts it where it is.
        const ScreenRect whole = screen_->Bounds();
        // On a 1280 by 800 screen this goes to 1279,799, the last pixel still on it, before the
        // motion to the real target.
        move = {"mousemove", std::to_string(whole.width - 1), std::to_string(whole.height - 1)};
    }
    move.insert(move.end(), {"mousemove", std::to_string(x), std::to_string(y)});
    return move;
}

void TrainerSession::ClickOn(const char* control)
{
    const ScreenRect rect = OnScreen(control);
    // Aims at the middle: a control of 75 by 25 at 114,94 is clicked at 151,106.
    auto command = PointerTo(rect.x + rect.width / 2, rect.y + rect.height / 2);
    command.insert(command.end(), {"click", "1"});
    Xdotool(command);
}

void TrainerSession::TypeIntoSpinEdit(const char* control, int value)
{
    // The text part lies left of the arrow buttons.
    const ScreenRect rect = OnScreen(control);
    auto command = PointerTo(rect.x + 8, rect.y + rect.height / 2);
    // The click gives the field the focus and ctrl+a selects the old number, so that typing
    // replaces it. The type command takes all the arguments after it as text, so it has to come
    // last.
    command.insert(command.end(), {"click", "1", "key", "ctrl+a", "type", std::to_string(value)});
    Xdotool(command);
}

// The keys go to whatever has the focus, so the caller has to click the right control first. The
// delay is in milliseconds between keys.
void TrainerSession::Type(const std::string& text)
{
    Xdotool({"type", "--delay", "1", text});
}

TrainerSession::~TrainerSession()
{
    if (!accountFile_.empty())
        unlink(accountFile_.c_str());
}

std::optional<double> TrainerSession::SlowestPing(std::chrono::milliseconds duration)
{
    // Shared by all sessions and raised before each ping, so a late answer to an earlier ping is
    // never taken for the current one.
    static std::uint32_t serial = 1000;
    double slowest = 0;
    const auto end = SteadyClock::now() + duration;
    while (SteadyClock::now() < end) {
        // Needs mainWindow_, which the constructor sets only where X places the window.
        screen_->SendPing(mainWindow_, ++serial);
        // Taken after SendPing, whose atom lookups wait for the server and would otherwise count
        // as the trainer's delay.
        const auto sent = SteadyClock::now();
        // One ping without an answer within a second ends the measurement with no result, rather
        // than with a figure from the others.
        if (!screen_->WaitForPingReply(mainWindow_, serial, std::chrono::seconds(1)))
            return std::nullopt;
        slowest = std::max(
            slowest, std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return slowest;
}

// Reads the file from its start on each call, so it gives what has been written up to then.
ClockAccount TrainerSession::Account() const
{
    std::ifstream file(accountFile_);
    return ParseClockAccount(
        {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
}

std::vector<StateChange> TrainerSession::RunTask(int shows, int duration,
                                                 std::chrono::microseconds pollPause)
{
    // Watching starts before the click, so the label's state before the task is normally the first
    // entry and the first showing has a change to begin with.
    RegionWatcher number(Display(), OnScreen("Label9"), BlankOrDrawn, pollPause);
    ClickOn("Button1");
    // Each showing is followed by a pause of the same length: 5 showings of 100 ms take 1000 ms.
    // The wait allows a second more.
    const auto task = std::chrono::milliseconds(2 * shows * duration);
    number.WaitUntil(
        [shows](const auto& changes) {
            // The count is checked first, so with at least one showing asked for, back() is never
            // called on an empty list. After a timeout the changes seen so far are still returned,
            // and the caller can count what is missing.
            return CountEntries(changes, kDrawn) >= shows && changes.back().state == kBlank;
        },
        task + 1s);
    // The last pause ends the task.
    std::this_thread::sleep_for(std::chrono::milliseconds(duration) + 50ms);
    // Stopped before the changes are copied, so the watcher's thread is not left polling while the
    // result is handed back.
    number.Stop();
    return number.Changes();
}

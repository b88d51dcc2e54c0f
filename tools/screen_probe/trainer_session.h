// The trainer running on an X server of its own, on one of the display paths, driven from outside
// as a user would drive it: real clicks and keys through xdotool, the screen read back through
// Screen.
#pragma once

#include "child_process.h"
#include "clock_account.h"
#include "display_path.h"
#include "region_watcher.h"
#include "screen.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TrainerSession {
public:
    // Starts an Xvfb server with the display path on it and the trainer (the environment entries
    // are added to the trainer's), and waits for its main window to be on the screen; throws
    // when it is not.
    // With `recordAccount`, the trainer writes its clock's account (clock_account.h), which
    // Account() reads.
    explicit TrainerSession(const std::string& executable,
                            const std::vector<std::string>& environment = {},
                            DisplayPath path = DisplayPath::kPlain, bool recordAccount = false);
    ~TrainerSession();
    TrainerSession(const TrainerSession&) = delete;
    TrainerSession& operator=(const TrainerSession&) = delete;

    // The Xvfb server's display, whose screen shows the trainer and takes the input.
    const std::string& Display() const { return desktop_->ScreenDisplay(); }
    DesktopSession& Desktop() { return *desktop_; }
    Screen& GetScreen() { return *screen_; }
    ChildProcess& Trainer() { return *trainer_; }
    // The main window on the server's display; 0 under the Wayland compositor, where the
    // trainer's windows are not the server's.
    xcb_window_t MainWindow() const { return mainWindow_; }
    SteadyClock::time_point Started() const { return started_; }

    // Where a control of the main window, named as in its description, is on the screen.
    ScreenRect OnScreen(const char* control);

    // Runs xdotool on this session's display; its exit code.
    int Xdotool(const std::vector<std::string>& arguments);
    void ClickOn(const char* control);
    // Clicks into a spin box, selects its text and types the value.
    void TypeIntoSpinEdit(const char* control, int value);
    void Type(const std::string& text);

    // Clicks "Новое задание" and watches the number's label until the task of K showings of
    // D ms is over (or, should some never come, until it has certainly ended): every change.
    std::vector<StateChange> RunTask(int shows, int duration,
                                     std::chrono::microseconds pollPause = {});
    // What the trainer's clock wrote of its showings so far.
    ClockAccount Account() const;
    // Pings the main window every 100 ms for the time given: the slowest answer, in ms, or
    // nothing when one was not answered within a second.
    std::optional<double> SlowestPing(std::chrono::milliseconds duration);

private:
    void FindMainWindowByPicture(const Frame& picture);
    // xdotool's arguments that bring the pointer to a point of the screen.
    std::vector<std::string> PointerTo(int x, int y);

    std::string accountFile_;
    std::unique_ptr<DesktopSession> desktop_;
    SteadyClock::time_point started_;
    std::unique_ptr<ChildProcess> trainer_;
    std::unique_ptr<Screen> screen_;
    xcb_window_t mainWindow_ = 0;
    ScreenRect clientArea_;
};

// What the verdicts' rectangle (that of Label7, which holds Label6's) shows: no verdict,
// "Верно!" in lime or "Не верно !" in red.
enum Verdict : RegionState { kNoVerdict, kCorrect, kWrong };
RegionState VerdictShown(const Frame& frame);

// The environment that runs the trainer on an X display, whatever the caller runs on.
std::vector<std::string> TrainerEnvironment(const std::string& display);

// The main window's inside as the trainer first shows it, settled, on a bare X server.
Frame MainWindowPicture(const std::string& executable,
                        const std::vector<std::string>& environment = {});

// The trainer running on an X server of its own, driven from outside as a user would drive it:
// real clicks and keys through xdotool, the screen read back through Screen.
#pragma once

#include "child_process.h"
#include "region_watcher.h"
#include "screen.h"

#include <memory>
#include <string>
#include <vector>

class TrainerSession {
public:
    // Starts an Xvfb server and the trainer on it (the environment entries are added to the
    // trainer's), and waits for its main window to be on the screen; throws when it is not.
    explicit TrainerSession(const std::string& executable,
                            const std::vector<std::string>& environment = {});

    const std::string& Display() const { return server_.Display(); }
    Screen& GetScreen() { return *screen_; }
    ChildProcess& Trainer() { return *trainer_; }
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

private:
    XvfbServer server_;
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

// The floor client on a display path of its own, driven and watched from outside the way the
// bench drives and watches the trainer: the same rectangle of the screen, read back by the same
// probe, blank or drawn.
#pragma once

#include "display_path.h"
#include "region_watcher.h"
#include "screen.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FloorSession {
public:
    // Starts the display path and the client on it (on the Wayland compositor natively where
    // the path's clients are native, else on the path's X display), and waits until its window
    // is on the screen; throws when it is not.
    FloorSession(const std::string& executable, DisplayPath path);
    ~FloorSession();
    FloorSession(const FloorSession&) = delete;
    FloorSession& operator=(const FloorSession&) = delete;

    DesktopSession& Desktop() { return *desktop_; }
    // How the client shows its frames, as it says.
    const std::string& Description() const { return description_; }
    // Where the client's number shows on the screen.
    ScreenRect Number() const { return number_; }

    // Has the client show K showings of D ms and watches its number until they are over: every
    // change. Afterwards LastReport() has the client's own figures of the task.
    std::vector<StateChange> RunTask(int shows, int duration);
    const std::string& LastReport() const { return report_; }

    // Asks the client to end; its exit code, or nothing if it has not ended in time.
    std::optional<int> Quit();

private:
    void SendLine(const std::string& line);
    // The client's next line; throws after the timeout.
    std::string ReadLine(std::chrono::milliseconds timeout);

    std::unique_ptr<DesktopSession> desktop_;
    int control_ = -1;
    std::unique_ptr<ChildProcess> client_;
    std::string input_;
    std::string description_;
    std::string report_;
    ScreenRect number_;
};

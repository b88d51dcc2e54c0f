// The trainer on an X server of its own, driven from outside.
#include "trainer_session.h"

#include "src/Unit1.h"

#include <cstring>
#include <stdexcept>

namespace {

Bounds ControlBounds(const char* name)
{
    for (const auto& control : TForm1::Description.controls)
        if (std::strcmp(NameOf(control), name) == 0)
            return BoundsOf(control);
    throw std::invalid_argument(std::string("no control named ") + name);
}

} // namespace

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

TrainerSession::TrainerSession(const std::string& executable,
                               const std::vector<std::string>& environment)
{
    auto trainerEnvironment = TrainerEnvironment(Display());
    trainerEnvironment.insert(trainerEnvironment.end(), environment.begin(), environment.end());
    screen_ = std::make_unique<Screen>(Display());
    started_ = SteadyClock::now();
    trainer_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{executable}, trainerEnvironment);
    mainWindow_ = screen_->WaitForWindow(trainer_->Pid(), TForm1::Description.caption,
                                         std::chrono::seconds(30));
    if (!mainWindow_)
        throw std::runtime_error("the trainer's main window did not appear");
    clientArea_ = screen_->ClientArea(mainWindow_);
}

ScreenRect TrainerSession::OnScreen(const char* control)
{
    const Bounds bounds = ControlBounds(control);
    return {clientArea_.x + bounds.left, clientArea_.y + bounds.top, bounds.width, bounds.height};
}

int TrainerSession::Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunCommand(command, {"DISPLAY=" + Display()});
}

void TrainerSession::ClickOn(const char* control)
{
    const ScreenRect rect = OnScreen(control);
    Xdotool({"mousemove", std::to_string(rect.x + rect.width / 2),
             std::to_string(rect.y + rect.height / 2), "click", "1"});
}

void TrainerSession::TypeIntoSpinEdit(const char* control, int value)
{
    // The text part lies left of the arrow buttons.
    const ScreenRect rect = OnScreen(control);
    Xdotool({"mousemove", std::to_string(rect.x + 8), std::to_string(rect.y + rect.height / 2),
             "click", "1", "key", "ctrl+a", "type", std::to_string(value)});
}

void TrainerSession::Type(const std::string& text)
{
    Xdotool({"type", "--delay", "1", text});
}

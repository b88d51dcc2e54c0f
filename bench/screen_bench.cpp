// The screen benchmark: runs the trainer on an X server of its own and measures, from outside
// and by reading the screen back, how long each showing of the number is up, how soon the main
// window is on the screen after the start, how much memory the trainer holds at its peak and
// how soon a click on "Проверить" shows the verdict. Prints a table of medians and maxima.
#include "region_watcher.h"
#include "trainer_session.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kShows = 5;
constexpr auto kLongWait = 60s;

double Ms(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

struct Row {
    std::string what;
    std::string target;
    double median;
    double max;
    std::string unit;
    size_t samples;
};

// Each showing's time on the screen for one duration, over several tasks.
std::vector<double> MeasureShowings(int duration, int tasks, double& uncertainty)
{
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", duration);
    std::vector<double> shown;
    for (int task = 0; task < tasks; ++task) {
        RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"));
        trainer.ClickOn("Button1");
        number.WaitUntil(
            [](const auto& changes) {
                return CountEntries(changes, kDrawn) >= kShows && changes.back().state == kBlank;
            },
            kLongWait);
        const auto changes = number.Changes();
        std::printf("  D = %d ms, task %d:", duration, task + 1);
        for (const auto period : Periods(changes, kDrawn)) {
            shown.push_back(Ms(period));
            std::printf(" %.3f", Ms(period));
        }
        std::printf("\n");
        for (const auto& change : changes)
            uncertainty = std::max(uncertainty, Ms(change.uncertainty));
        // The last pause ends the task.
        std::this_thread::sleep_for(std::chrono::milliseconds(duration + 50));
    }
    return shown;
}

long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// From starting the process to the first frame of its window titled "Цифмиг" that is complete:
// the same as the window shows once it has settled. Also the peak memory with the window up.
void MeasureStartUp(const char* executable, int runs, std::vector<double>& firstPixels,
                    std::vector<double>& complete, std::vector<double>& memoryMiB)
{
    XvfbServer server;
    Screen screen(server.Display());
    const auto environment = TrainerEnvironment(server.Display());
    ScreenRect area;
    Frame settled;
    {
        ChildProcess trainer({executable}, environment);
        const xcb_window_t window = screen.WaitForWindow(trainer.Pid(), "Цифмиг", kLongWait);
        std::this_thread::sleep_for(1s);
        area = screen.ClientArea(window);
        settled = screen.Grab(area);
    }
    std::this_thread::sleep_for(200ms);
    const Frame background = screen.Grab(area);
    for (int run = 0; run < runs; ++run) {
        RegionWatcher window(server.Display(), area, [&](const Frame& frame) {
            return frame == settled ? 2 : frame == background ? 0 : 1;
        });
        const auto started = SteadyClock::now();
        ChildProcess trainer({executable}, environment);
        window.WaitUntil([](const auto& changes) { return changes.back().state == 2; }, kLongWait);
        const auto changes = window.Changes();
        for (const auto& change : changes)
            if (change.state != 0) {
                firstPixels.push_back(Ms(change.time - started));
                break;
            }
        complete.push_back(Ms(changes.back().time - started));
        std::this_thread::sleep_for(300ms);
        memoryMiB.push_back(static_cast<double>(PeakResidentKiB(trainer.Pid())) / 1024.0);
        trainer.Kill();
        window.WaitUntil([](const auto& changes) { return changes.back().state == 0; }, kLongWait);
    }
}

// From the release of the mouse button on "Проверить" to the verdict on the screen.
std::vector<double> MeasureCheck(int runs)
{
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit3", 20);
    RegionWatcher verdict(trainer.Display(), trainer.OnScreen("Label7"), VerdictShown);
    const ScreenRect check = trainer.OnScreen("Button5");
    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        // A new task hides the verdict; the empty entry then makes the next one wrong.
        trainer.ClickOn("Button1");
        verdict.WaitUntil([](const auto& changes) { return changes.back().state == kNoVerdict; },
                          kLongWait);
        std::this_thread::sleep_for(300ms);
        const size_t before = verdict.Changes().size();
        const auto clicked =
            trainer.GetScreen().Click(check.x + check.width / 2, check.y + check.height / 2);
        verdict.WaitUntil([&](const auto& changes) { return changes.size() > before; }, kLongWait);
        latencies.push_back(Ms(verdict.Changes().back().time - clicked));
    }
    return latencies;
}

void PrintTable(const std::vector<Row>& rows)
{
    std::printf("\n| Measure | Target | Median | Max | Samples |\n|---|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf("| %s | %s | %.3f %s | %.3f %s | %zu |\n", row.what.c_str(), row.target.c_str(),
                    row.median, row.unit.c_str(), row.max, row.unit.c_str(), row.samples);
}

} // namespace

int main()
{
    std::vector<Row> rows;
    double uncertainty = 0;
    std::printf("On-screen time of each showing (K = %d), in ms:\n", kShows);
    for (const int duration : {20, 100, 500, 900}) {
        const auto shown = MeasureShowings(duration, duration >= 500 ? 2 : 4, uncertainty);
        std::vector<double> off;
        for (const double ms : shown)
            off.push_back(std::abs(ms - duration));
        rows.push_back({"Showing at D = " + std::to_string(duration) + " ms: deviation from D",
                        "≤ 0.3 ms median, ≤ 1 ms max", Median(off), Max(off), "ms", off.size()});
    }

    std::vector<double> firstPixels;
    std::vector<double> complete;
    std::vector<double> memory;
    MeasureStartUp(TSIFMIG_EXECUTABLE, 10, firstPixels, complete, memory);
    rows.push_back({"Start-up to first pixels of the main window", "", Median(firstPixels),
                    Max(firstPixels), "ms", firstPixels.size()});
    rows.push_back({"Start-up to the complete main window", "≤ 40 ms median", Median(complete),
                    Max(complete), "ms", complete.size()});
    rows.push_back({"Peak resident memory (VmHWM), main window up", "≤ 30 MiB", Median(memory),
                    Max(memory), "MiB", memory.size()});

    std::vector<double> bareFirstPixels;
    std::vector<double> bareComplete;
    std::vector<double> bareMemory;
    MeasureStartUp(BARE_WINDOW_EXECUTABLE, 10, bareFirstPixels, bareComplete, bareMemory);
    rows.push_back({"For comparison, a bare Qt window with one label: start-up", "",
                    Median(bareComplete), Max(bareComplete), "ms", bareComplete.size()});
    rows.push_back({"For comparison, a bare Qt window with one label: peak memory", "",
                    Median(bareMemory), Max(bareMemory), "MiB", bareMemory.size()});

    const auto check = MeasureCheck(10);
    rows.push_back(
        {"Check: click to verdict on screen", "", Median(check), Max(check), "ms", check.size()});

    PrintTable(rows);
    std::printf("\nA change on the screen is timed to within %.3f ms (the longest poll).\n",
                uncertainty);
    return 0;
}

// The screen benchmark: runs the trainer on an X server of its own and measures, from outside
// and by reading the screen back, how long each showing of the number is up under each desktop's
// display path (and on a bare server under load), how soon the main window is on the screen
// after the start, how much memory the trainer holds at its peak and how soon a click on
// "Проверить" shows the verdict. Prints tables of medians and maxima.
//
// BENCH_PATHS=plain,mutter,... runs only those display paths (and the loaded run if "loaded" is
// among them); BENCH_PATHS=none runs none.
#include "frame_meter.h"
#include "region_watcher.h"
#include "showing_stats.h"
#include "trainer_session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

struct Row {
    std::string what;
    std::string target;
    double median;
    double max;
    std::string unit;
    size_t samples;
};

std::string Format(const char* format, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Showings of one duration under one display path.
struct Showings {
    int duration = 0;
    // Each task's showings as the screen had them, in ms.
    std::vector<std::vector<double>> tasks;
    int dropped = 0;
};

Showings MeasureShowings(TrainerSession& trainer, int duration, int tasks,
                         std::vector<double>& uncertainty)
{
    trainer.TypeIntoSpinEdit("SpinEdit3", duration);
    Showings result{duration, {}, 0};
    for (int task = 0; task < tasks; ++task) {
        const auto changes = trainer.RunTask(kShows, duration);
        std::printf("  D = %d ms, task %d:", duration, task + 1);
        auto& shown = result.tasks.emplace_back();
        for (const auto period : Periods(changes, kDrawn)) {
            shown.push_back(Ms(period));
            std::printf(" %.3f", Ms(period));
        }
        const int seen = CountEntries(changes, kDrawn);
        result.dropped += std::max(0, kShows - seen);
        std::printf(seen < kShows ? "  (%d of %d showings seen)\n" : "\n", seen, kShows);
        // The first state seen has none.
        for (size_t i = 1; i < changes.size(); ++i)
            uncertainty.push_back(Ms(changes[i].uncertainty));
    }
    return result;
}

struct PathResult {
    DisplayPath path;
    FrameMeasurement frames;
    std::vector<Showings> showings;
    std::string failure;
};

PathResult MeasurePath(DisplayPath path, std::vector<double>& uncertainty)
{
    PathResult result{path, {}, {}, {}};
    std::printf("%s:\n", InfoOf(path).description);
    try {
        TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, path);
        trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
        // Under weston, the measuring window shows only once input has reached the output.
        result.frames = MeasureFrames(trainer.Desktop());
        // At least 200 showings at the shortest duration, for the dropped ones.
        for (const auto& [duration, tasks] : {std::pair{20, 40}, {100, 10}, {500, 3}})
            result.showings.push_back(MeasureShowings(trainer, duration, tasks, uncertainty));
    } catch (const std::exception& error) {
        result.failure = error.what();
        std::printf("  failed: %s\n", error.what());
    }
    return result;
}

const char* TargetOf(DisplayPath path)
{
    switch (path) {
    case DisplayPath::kPlain:
        return "median ≤ 0.3 ms, worst ≤ 1 ms";
    case DisplayPath::kMutter:
    case DisplayPath::kWestonXwayland:
    case DisplayPath::kWestonWayland:
    case DisplayPath::kMutterXwayland:
    case DisplayPath::kMutterWayland:
    case DisplayPath::kSwayXwayland:
    case DisplayPath::kSwayWayland:
        return "median ≤ 1 ms, worst ≤ 3 ms, the first within 2 ms, none dropped";
    case DisplayPath::kPicom:
    case DisplayPath::kXfwm4:
        return "none dropped, the first no shorter than the others by more than one frame";
    default:
        return "none set";
    }
}

void PrintPathTable(const PathResult& result)
{
    const auto& frame = result.frames.frameMs;
    std::printf("\n#### %s\n\n", InfoOf(result.path).description);
    if (!result.failure.empty()) {
        std::printf("Did not run: %s\n", result.failure.c_str());
        return;
    }
    if (frame)
        std::printf("Whole frames of %.2f ms on the screen: deviation from the nearest whole "
                    "number of frames to D.\n\n",
                    *frame);
    else
        std::printf("No whole frames on the screen (%s): deviation from D.\n\n",
                    result.frames.note.c_str());
    std::printf("Target: %s.\n\n", TargetOf(result.path));
    std::printf("| Showings | Reference | Median | Worst | Median from D | Samples |\n"
                "|---|---|---|---|---|---|\n");
    for (const auto& showings : result.showings) {
        const double reference = ShowingReference(showings.duration, frame);
        const Deviations off = DeviationsOf(showings.tasks, showings.duration, frame);
        const std::string referenceText = frame
                                              ? Format("%.0f × %.2f ms", reference / *frame, *frame)
                                              : Format("%d ms", showings.duration);
        const auto row = [&](const char* which, const std::vector<double>& deviations,
                             const std::vector<double>& fromD) {
            std::printf("| D = %d ms, %s | %s | %.2f ms | %.2f ms | %.2f ms | %zu |\n",
                        showings.duration, which, referenceText.c_str(), Median(deviations),
                        Max(deviations), Median(fromD), deviations.size());
        };
        row("first of each task", off.first, off.firstFromD);
        row("the others", off.others, off.othersFromD);
        if (showings.duration == 20)
            std::printf("| D = %d ms, dropped | | %d of %zu | | | |\n", showings.duration,
                        showings.dropped, showings.tasks.size() * kShows);
    }
}

// The bare server with one CPU hog per core in the same session, as a build started from the
// desktop would be: each showing's deviation from D.
std::vector<double> MeasureLoaded(std::vector<double>& uncertainty)
{
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    ChildProcess load(
        {"stress-ng", "--cpu", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)), "--quiet"}, {}, -1,
        true);
    std::this_thread::sleep_for(1s);
    std::vector<double> off;
    std::printf("Plain Xvfb, one CPU hog per core:\n");
    for (const auto& [duration, tasks] : {std::pair{20, 20}, {100, 10}}) {
        const Showings showings = MeasureShowings(trainer, duration, tasks, uncertainty);
        for (const auto& task : showings.tasks)
            for (const double ms : task)
                off.push_back(std::abs(ms - duration));
    }
    load.Terminate(2s);
    return off;
}

void PrintLoadedTable(const std::vector<double>& off)
{
    std::printf(
        "\n#### Plain Xvfb under load: one CPU hog per core (stress-ng) in the same session\n"
        "\nTarget: median ≤ 0.5 ms, 95th percentile ≤ 3 ms.\n\n"
        "| Showings | Reference | Median | 95th percentile | Worst | Samples |\n"
        "|---|---|---|---|---|---|\n"
        "| D = 20 and 100 ms | D | %.2f ms | %.2f ms | %.2f ms | %zu |\n",
        Median(off), Percentile(off, 0.95), Max(off), off.size());
}

// Which display paths to run, from BENCH_PATHS; all by default.
std::vector<std::string> ChosenPaths()
{
    std::vector<std::string> chosen;
    const char* setting = std::getenv("BENCH_PATHS");
    if (!setting || !*setting) {
        for (const auto& info : DisplayPaths())
            chosen.emplace_back(info.name);
        chosen.emplace_back("loaded");
        return chosen;
    }
    std::istringstream list(setting);
    for (std::string name; std::getline(list, name, ',');)
        chosen.push_back(name);
    return chosen;
}

long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

struct StartUp {
    std::vector<double> firstPixels;
    std::vector<double> complete;
    std::vector<double> memoryMiB;
};

// From starting the process to the first frame of its window titled "Цифмиг" that is complete:
// the same as the window shows once it has settled. Also the peak memory with the window up.
// The programs are started in turn, run after run, so that they meet the same load on the
// machine.
std::vector<StartUp> MeasureStartUp(const std::vector<const char*>& executables, int runs)
{
    XvfbServer server;
    Screen screen(server.Display());
    const auto environment = TrainerEnvironment(server.Display());
    struct Program {
        const char* executable;
        ScreenRect area;
        Frame settled;
        Frame background;
    };
    std::vector<Program> programs;
    for (const char* executable : executables) {
        Program program{executable, {}, {}, {}};
        {
            ChildProcess trainer({executable}, environment);
            const xcb_window_t window = screen.WaitForWindow(trainer.Pid(), "Цифмиг", kLongWait);
            std::this_thread::sleep_for(1s);
            program.area = screen.ClientArea(window);
            program.settled = screen.Grab(program.area);
        }
        std::this_thread::sleep_for(200ms);
        program.background = screen.Grab(program.area);
        programs.push_back(std::move(program));
    }
    std::vector<StartUp> results(programs.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < programs.size(); ++p) {
            const Program& program = programs[p];
            RegionWatcher window(server.Display(), program.area, [&](const Frame& frame) {
                return frame == program.settled ? 2 : frame == program.background ? 0 : 1;
            });
            const auto started = SteadyClock::now();
            ChildProcess trainer({program.executable}, environment);
            window.WaitUntil([](const auto& changes) { return changes.back().state == 2; },
                             kLongWait);
            const auto changes = window.Changes();
            for (const auto& change : changes)
                if (change.state != 0) {
                    results[p].firstPixels.push_back(Ms(change.time - started));
                    break;
                }
            results[p].complete.push_back(Ms(changes.back().time - started));
            std::this_thread::sleep_for(300ms);
            results[p].memoryMiB.push_back(static_cast<double>(PeakResidentKiB(trainer.Pid())) /
                                           1024.0);
            trainer.Kill();
            window.WaitUntil([](const auto& changes) { return changes.back().state == 0; },
                             kLongWait);
        }
    }
    return results;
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
    // How far off each change's time can be, unloaded; under load polls take longer.
    std::vector<double> uncertainty;
    std::vector<double> loadedUncertainty;
    std::vector<double> loadedOff;
    std::vector<PathResult> paths;
    bool loaded = false;
    std::printf("On-screen time of each showing (K = %d), in ms:\n", kShows);
    for (const auto& name : ChosenPaths()) {
        if (name == "loaded") {
            loaded = true;
            continue;
        }
        const auto path = DisplayPathNamed(name);
        if (!path) {
            std::printf("%s: no such display path\n", name.c_str());
        } else if (const std::string missing = MissingProgram(*path); !missing.empty()) {
            std::printf("%s: skipped, %s is not installed\n", name.c_str(), missing.c_str());
        } else {
            paths.push_back(MeasurePath(*path, uncertainty));
        }
    }
    if (loaded) {
        if (ProgramInstalled("stress-ng"))
            loadedOff = MeasureLoaded(loadedUncertainty);
        else
            std::printf("loaded: skipped, stress-ng is not installed\n");
    }

    const auto startUps = MeasureStartUp({TSIFMIG_EXECUTABLE, BARE_WINDOW_EXECUTABLE}, 20);
    const StartUp& trainer = startUps[0];
    const StartUp& bare = startUps[1];
    rows.push_back({"Start-up to first pixels of the main window", "", Median(trainer.firstPixels),
                    Max(trainer.firstPixels), "ms", trainer.firstPixels.size()});
    rows.push_back({"Start-up to the complete main window", "≤ 40 ms median",
                    Median(trainer.complete), Max(trainer.complete), "ms",
                    trainer.complete.size()});
    rows.push_back({"Peak resident memory (VmHWM), main window up", "≤ 30 MiB",
                    Median(trainer.memoryMiB), Max(trainer.memoryMiB), "MiB",
                    trainer.memoryMiB.size()});
    // Started in turn with the trainer, run after run.
    rows.push_back({"For comparison, a bare Qt window with one label: start-up", "",
                    Median(bare.complete), Max(bare.complete), "ms", bare.complete.size()});
    rows.push_back({"For comparison, a bare Qt window with one label: peak memory", "",
                    Median(bare.memoryMiB), Max(bare.memoryMiB), "MiB", bare.memoryMiB.size()});
    // Each run of the trainer against the bare window's run next to it.
    std::vector<double> slower;
    std::vector<double> larger;
    for (size_t run = 0; run < trainer.complete.size() && run < bare.complete.size(); ++run) {
        slower.push_back(trainer.complete[run] / bare.complete[run]);
        larger.push_back(trainer.memoryMiB[run] - bare.memoryMiB[run]);
    }
    rows.push_back({"Start-up, trainer against the bare window run by run", "≤ 1.10 ×",
                    Median(slower), Max(slower), "×", slower.size()});
    rows.push_back({"Peak memory, trainer above the bare window run by run", "≤ 1.5 MiB",
                    Median(larger), Max(larger), "MiB", larger.size()});

    const auto check = MeasureCheck(10);
    rows.push_back(
        {"Check: click to verdict on screen", "", Median(check), Max(check), "ms", check.size()});

    if (!paths.empty())
        std::printf("\n### Showings on each display path (K = %d), |on screen − reference|\n",
                    kShows);
    for (const auto& path : paths)
        PrintPathTable(path);
    if (!loadedOff.empty())
        PrintLoadedTable(loadedOff);
    PrintTable(rows);
    std::printf("\nA change on the screen is timed to within %.3f ms (median), %.3f ms (99th "
                "percentile), the time between the polls before and after it",
                Median(uncertainty), Percentile(uncertainty, 0.99));
    if (!loadedUncertainty.empty())
        std::printf("; under load %.3f ms (median), %.3f ms (99th percentile)",
                    Median(loadedUncertainty), Percentile(loadedUncertainty, 0.99));
    std::printf(".\n");
    return 0;
}

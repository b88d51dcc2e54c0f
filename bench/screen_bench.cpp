// The screen benchmark: runs the trainer on an X server of its own and measures, from outside
// and by reading the screen back, how long each showing of the number is up under each desktop's
// display path (and on a bare server under load), how soon the main window is on the screen
// after the start, how much memory the trainer holds at its peak and how soon a click on
// "Проверить" shows the verdict. Prints tables of medians and maxima.
//
// BENCH_PATHS=plain,mutter,... runs only those display paths (and the loaded run if "loaded" is
// among them); BENCH_PATHS=none runs none.
#include "frame_meter.h"
#include "realtime_kit_bus.h"
#include "region_watcher.h"
#include "showing_stats.h"
#include "trainer_session.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// ---- Under load, with RealtimeKit offered and not ----
// The bare server with one CPU hog per core in the same session, as a build started from the
// desktop would be: each showing's deviation from D. The trainer runs as a user's program does,
// without CAP_SYS_NICE, so that only RealtimeKit (the real daemon, with polkit, on a private
// system bus) can make its threads real-time during a task, in the rows that offer it. The X
// server and this probe run at normal priority, or at SCHED_FIFO 20 as desktops give their
// compositor: what is left off then is the trainer's own share.

// RealtimeKit grants a user 25 requests in 20 s by default, and a task takes two: tasks start
// no more often than a user who reads each verdict would start them.
constexpr auto kLoadedTaskSpacing = 1800ms;
constexpr int kServerPriority = 20;

struct LoadedRow {
    bool offered = false;
    bool serverRealtime = false;
    std::vector<std::pair<int, std::vector<double>>> off;
    std::string note;
};

// Every thread of the process to SCHED_FIFO at kServerPriority, or back to normal.
void ScheduleProcess(pid_t process, bool realtime)
{
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        sched_param parameter{realtime ? kServerPriority : 0};
        sched_setscheduler(std::stoi(entry.path().filename().string()),
                           realtime ? SCHED_FIFO : SCHED_OTHER, &parameter);
    }
}

// This process's child of that name.
pid_t ChildNamed(const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid …
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && line.substr(open + 1, close - open - 1) == name)
            return std::stoi(line);
    }
    return 0;
}

int CountLines(const std::string& log, const std::string& what)
{
    int count = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++count;
    return count;
}

LoadedRow MeasureLoadedRow(const std::string& trainerScript, RealtimeKitBus* bus,
                           bool serverRealtime, std::vector<double>& uncertainty)
{
    LoadedRow row{bus != nullptr, serverRealtime, {}, {}};
    const std::string address = bus ? bus->Address() : "unix:path=/nonexistent/system_bus_socket";
    std::printf("Plain Xvfb, one CPU hog per core, RealtimeKit %s, X server and probe at %s:\n",
                bus ? "offered" : "not offered", serverRealtime ? "SCHED_FIFO 20" : "normal");
    TrainerSession trainer(trainerScript, {"DBUS_SYSTEM_BUS_ADDRESS=" + address});
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    const std::string logBefore = bus ? bus->Log() : "";
    ChildProcess load(
        {"stress-ng", "--cpu", std::to_string(sysconf(_SC_NPROCESSORS_ONLN)), "--quiet"}, {}, -1,
        true);
    std::this_thread::sleep_for(1s);
    const pid_t server = ChildNamed("Xvfb");
    if (serverRealtime) {
        ScheduleProcess(server, true);
        ScheduleProcess(getpid(), true);
    }
    for (const auto& [duration, tasks] : {std::pair{20, 20}, {100, 10}}) {
        trainer.TypeIntoSpinEdit("SpinEdit3", duration);
        auto& off = row.off.emplace_back(duration, std::vector<double>{}).second;
        for (int task = 0; task < tasks; ++task) {
            const auto next = SteadyClock::now() + kLoadedTaskSpacing;
            const auto changes = trainer.RunTask(kShows, duration);
            std::printf("  D = %d ms, task %d:", duration, task + 1);
            for (const auto period : Periods(changes, kDrawn)) {
                off.push_back(std::abs(Ms(period) - duration));
                std::printf(" %.3f", Ms(period));
            }
            std::printf("\n");
            for (size_t i = 1; i < changes.size(); ++i)
                uncertainty.push_back(Ms(changes[i].uncertainty));
            std::this_thread::sleep_until(next);
        }
    }
    if (serverRealtime) {
        ScheduleProcess(getpid(), false);
        ScheduleProcess(server, false);
    }
    load.Terminate(2s);
    if (bus) {
        const std::string log = bus->Log().substr(logBefore.size());
        row.note =
            Format("RealtimeKit granted %d requests, refused %d over its limit",
                   CountLines(log, "Successfully made thread"), CountLines(log, "burst limit"));
    }
    return row;
}

std::vector<LoadedRow> MeasureLoaded(std::vector<double>& uncertainty)
{
    std::vector<LoadedRow> rows;
    char folder[] = "/tmp/tsifmig-bench-XXXXXX";
    if (!mkdtemp(folder))
        return rows;
    const std::string script = std::string(folder) + "/trainer";
    WriteSetprivScript(script, TSIFMIG_EXECUTABLE, {"--bounding-set", "-sys_nice"});
    std::optional<RealtimeKitBus> bus;
    if (RealtimeKitBus::Available())
        bus.emplace();
    else
        std::printf("RealtimeKit rows skipped: rtkit, polkitd and dbus (and root) are needed\n");
    for (const bool serverRealtime : {false, true}) {
        rows.push_back(MeasureLoadedRow(script, nullptr, serverRealtime, uncertainty));
        if (bus)
            rows.push_back(MeasureLoadedRow(script, &*bus, serverRealtime, uncertainty));
    }
    std::filesystem::remove_all(folder);
    return rows;
}

void PrintLoadedTable(const std::vector<LoadedRow>& rows)
{
    std::printf(
        "\n#### Plain Xvfb under load: one CPU hog per core (stress-ng) in the same session\n"
        "\nDeviation of each showing from D; tasks %.1f s apart. Targets: median ≤ 0.5 ms, 95th "
        "percentile ≤ 3 ms; the trainer's own share (X server and probe at SCHED_FIFO 20) with "
        "RealtimeKit offered: median ≤ 0.3 ms, 95th percentile ≤ 1 ms, worst ≤ 2 ms.\n\n"
        "| RealtimeKit | X server and probe | Showings | Median | 95th percentile | Worst | "
        "Samples |\n|---|---|---|---|---|---|---|\n",
        std::chrono::duration<double>(kLoadedTaskSpacing).count());
    for (const auto& row : rows)
        for (const auto& [duration, off] : row.off)
            std::printf("| %s | %s | D = %d ms | %.2f ms | %.2f ms | %.2f ms | %zu |\n",
                        row.offered ? "offered" : "not offered",
                        row.serverRealtime ? "SCHED_FIFO 20" : "normal", duration, Median(off),
                        Percentile(off, 0.95), Max(off), off.size());
    for (const auto& row : rows)
        if (!row.note.empty())
            std::printf("\nRealtimeKit offered, X server and probe %s: %s.",
                        row.serverRealtime ? "at SCHED_FIFO 20" : "normal", row.note.c_str());
    std::printf("\n");
}
// ---- End of the loaded rows ----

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
    std::vector<LoadedRow> loadedRows;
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
            loadedRows = MeasureLoaded(loadedUncertainty);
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
    if (!loadedRows.empty())
        PrintLoadedTable(loadedRows);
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

// The screen benchmark: runs the trainer on an X server of its own and measures, from outside
// and by reading the screen back, how long each showing of the number is up under each desktop's
// display path (and on a bare server under load), how soon the main window is on the screen
// after the start, how much memory the trainer holds at its peak and how soon a click on
// "Проверить" shows the verdict. Prints tables of medians and maxima.
//
// BENCH_PATHS=plain,mutter,... runs only those display paths (and the loaded run if "loaded" is
// among them); BENCH_PATHS=none runs none. BENCH_COMPARE_TRAINER (with BENCH_COMPARE_NAME) is
// another tree's trainer, measured on each path in the same run beside this one. On each path the
// floor client (tools/floor_client) is measured too, unless BENCH_FLOOR=0: a minimal client
// without a toolkit that does the best its kind of client can, whose figures are the floor the
// display path itself sets, and the trainer's gap to them the figure that counts. The tables and
// a picture of every showing's length on each path go to BENCH_OUTPUT (a folder); a run of every
// path also writes the tables into docs/performance.md, between its markers.
#include "frame_meter.h"
#include "realtime_kit_bus.h"
#include "region_watcher.h"
#include "showing_stats.h"
#include "trainer_session.h"
#ifdef FLOOR_CLIENT_EXECUTABLE
#include "floor_session.h"
#endif

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <QtGlobal>

using namespace std::chrono_literals;

namespace {

constexpr int kShows = 5;
// The minimal client measured beside the trainer: what the display path itself allows.
constexpr const char* kFloorName = "floor client";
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
    std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, values...)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

// Showings of one duration under one display path.
struct Showings {
    int duration = 0;
    // Each task's showings as the screen had them, in ms.
    std::vector<std::vector<double>> tasks;
    int dropped = 0;
};

// A task of K showings of D ms run and watched on the screen: every change seen.
using TaskRunner = std::function<std::vector<StateChange>(int shows, int duration)>;

Showings MeasureShowings(const TaskRunner& runTask, int duration, int tasks,
                         std::vector<double>& uncertainty)
{
    Showings result{duration, {}, 0};
    for (int task = 0; task < tasks; ++task) {
        const auto changes = runTask(kShows, duration);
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

// A tree's trainer: this one, or the one compared with.
struct Tree {
    std::string name;
    std::string executable;
};

// What one tree's trainer did on a path.
struct TreeResult {
    std::vector<Showings> showings;
    // Its clock's account: the profile it chose, and the showings it knows it missed.
    std::string profile;
    int knownMissed = 0;
    std::string failure;
};

struct PathResult {
    DisplayPath path;
    FrameMeasurement frames;
    std::vector<TreeResult> trees;
    // The floor client's showings on the same path, in the same run; its profile is how it
    // showed its frames. Nothing where it was not measured.
    std::optional<TreeResult> floor;
};

// The lengths measured, with how many tasks of each; at least 200 showings at the shortest
// duration, for the dropped ones.
constexpr std::pair<int, int> kDurations[] = {{20, 40}, {100, 10}, {500, 3}};

// Whether the floor client is measured beside the trainer: where it was built, unless
// BENCH_FLOOR=0.
bool FloorMeasured()
{
#ifdef FLOOR_CLIENT_EXECUTABLE
    const char* setting = std::getenv("BENCH_FLOOR");
    return !setting || std::string(setting) != "0";
#else
    return false;
#endif
}

// The floor client on the path, its showings watched as the trainer's are.
TreeResult MeasureFloor([[maybe_unused]] DisplayPath path,
                        [[maybe_unused]] std::vector<double>& uncertainty)
{
    TreeResult measured;
    std::printf(" %s:\n", kFloorName);
#ifdef FLOOR_CLIENT_EXECUTABLE
    try {
        FloorSession floor(FLOOR_CLIENT_EXECUTABLE, path);
        measured.profile = floor.Description();
        std::printf("  %s\n", measured.profile.c_str());
        for (const auto& [duration, tasks] : kDurations)
            measured.showings.push_back(
                MeasureShowings([&](int shows, int length) { return floor.RunTask(shows, length); },
                                duration, tasks, uncertainty));
    } catch (const std::exception& error) {
        measured.failure = error.what();
        std::printf("  failed: %s\n", error.what());
    }
#endif
    return measured;
}

PathResult MeasurePath(DisplayPath path, const std::vector<Tree>& trees,
                       std::vector<double>& uncertainty)
{
    PathResult result{path, {}, {}, {}};
    std::printf("%s:\n", InfoOf(path).description);
    for (const Tree& tree : trees) {
        TreeResult& measured = result.trees.emplace_back();
        std::printf(" %s:\n", tree.name.c_str());
        try {
            TrainerSession trainer(tree.executable, {}, path, true);
            trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
            // Under weston, the measuring window shows only once input has reached the output.
            if (&tree == &trees.front())
                result.frames = MeasureFrames(trainer.Desktop());
            for (const auto& [duration, tasks] : kDurations) {
                trainer.TypeIntoSpinEdit("SpinEdit3", duration);
                measured.showings.push_back(MeasureShowings(
                    [&](int shows, int length) { return trainer.RunTask(shows, length); }, duration,
                    tasks, uncertainty));
            }
            const ClockAccount account = trainer.Account();
            measured.profile = account.profile;
            for (size_t i = 0; i < account.showings.size(); i += 2)
                measured.knownMissed += account.showings[i].missed.empty() ? 0 : 1;
        } catch (const std::exception& error) {
            measured.failure = error.what();
            std::printf("  failed: %s\n", error.what());
        }
    }
    if (FloorMeasured())
        result.floor = MeasureFloor(path, uncertainty);
    return result;
}

// Whether a row meets the targets: at D = 20 ms on a screen of whole frames, every showing the
// nearest whole number of frames; otherwise within 1 ms of the reference at the median and
// (at D = 100 and 500 ms) within 3 ms at worst.
std::string Verdict(int duration, const std::vector<double>& deviations,
                    const std::optional<double>& frame, int dropped)
{
    if (dropped > 0)
        return "no: dropped";
    if (deviations.empty())
        return "";
    if (duration == 20 && frame) {
        const auto wrong = std::count_if(deviations.begin(), deviations.end(),
                                         [&](double off) { return off > *frame / 2; });
        return wrong == 0 ? "yes" : Format("no: %d off by a frame", static_cast<int>(wrong));
    }
    const double worst = duration == 20 ? 1.0 : 3.0;
    const bool median = Median(deviations) > 1.0;
    const bool max = Max(deviations) > worst;
    return median && max ? "no: median, worst" : median ? "no: median" : max ? "no: worst" : "yes";
}

// The trees' showings on a path and the floor client's, each a group of columns, and where the
// floor was measured, this tree's gap to it: its median and worst less the floor's.
std::string PathTable(const PathResult& result, const std::vector<Tree>& trees)
{
    std::ostringstream out;
    const auto& frame = result.frames.frameMs;
    out << "\n### " << InfoOf(result.path).description << "\n\n";
    if (frame)
        out << Format("Whole frames of %.2f ms on the screen: deviation from the nearest whole "
                      "number of frames to D.\n\n",
                      *frame);
    else
        out << "No whole frames on the screen (" << result.frames.note
            << "): deviation from D.\n\n";
    std::vector<std::pair<std::string, const TreeResult*>> columns;
    for (size_t t = 0; t < trees.size(); ++t)
        columns.emplace_back(trees[t].name, &result.trees[t]);
    if (result.floor)
        columns.emplace_back(kFloorName, &*result.floor);
    const bool gap =
        result.floor && result.floor->failure.empty() && result.trees[0].failure.empty();
    for (const auto& [name, tree] : columns) {
        out << "- " << name << ": ";
        if (!tree->failure.empty())
            out << "did not run: " << tree->failure << "\n";
        else if (tree == &*result.floor)
            out << tree->profile << "\n";
        else
            out << (tree->profile.empty() ? std::string("no profile written")
                                          : "profile `" + tree->profile + "`")
                << Format(", %d showings the clock knows it missed\n", tree->knownMissed);
    }
    out << "\n| Showings | Reference |";
    for (const auto& column : columns)
        out << ' ' << column.first << ": median | worst | dropped | meets |";
    if (gap)
        out << " " << trees[0].name << " − floor: median | worst |";
    out << " Samples |\n|---|---|";
    for (size_t t = 0; t < columns.size(); ++t)
        out << "---|---|---|---|";
    out << (gap ? "---|---|" : "") << "---|\n";
    for (size_t d = 0; d < std::size(kDurations); ++d) {
        const int duration = kDurations[d].first;
        const double reference = ShowingReference(duration, frame);
        const std::string referenceText = frame
                                              ? Format("%.0f × %.2f ms", reference / *frame, *frame)
                                              : Format("%d ms", duration);
        for (const bool first : {true, false}) {
            out << Format("| D = %d ms, %s | %s |", duration,
                          first ? "first of each task" : "the others", referenceText.c_str());
            size_t samples = 0;
            std::vector<std::optional<std::pair<double, double>>> figures;
            for (const auto& column : columns) {
                const TreeResult& tree = *column.second;
                if (d >= tree.showings.size()) {
                    out << " | | | |";
                    figures.emplace_back();
                    continue;
                }
                const Showings& showings = tree.showings[d];
                const Deviations off = DeviationsOf(showings.tasks, duration, frame);
                const auto& deviations = first ? off.first : off.others;
                samples = std::max(samples, deviations.size());
                figures.emplace_back(std::pair{Median(deviations), Max(deviations)});
                const std::string dropped =
                    first ? Format("%d of %zu", showings.dropped, showings.tasks.size() * kShows)
                          : "";
                out << Format(
                    " %.2f ms | %.2f ms | %s | %s |", Median(deviations), Max(deviations),
                    dropped.c_str(),
                    Verdict(duration, deviations, frame, first ? showings.dropped : 0).c_str());
            }
            if (gap) {
                if (figures.front() && figures.back())
                    out << Format(" %+.2f ms | %+.2f ms |",
                                  figures.front()->first - figures.back()->first,
                                  figures.front()->second - figures.back()->second);
                else
                    out << " | |";
            }
            out << ' ' << samples << " |\n";
        }
    }
    return out.str();
}

// A picture of every showing's length on a path, for each tree: one dot a showing, in the order
// they came, a band for each D around its reference.
void WritePicture(const PathResult& result, const std::vector<Tree>& trees,
                  const std::filesystem::path& file)
{
    constexpr int kWidth = 900;
    constexpr int kBand = 150;
    constexpr int kLeft = 70;
    // The trees', then the floor client's.
    const char* colours[] = {"#1f5fbf", "#c0641e", "#2a8f3a"};
    struct Series {
        std::string name;
        const TreeResult* tree;
        const char* colour;
    };
    std::vector<Series> series;
    for (size_t t = 0; t < trees.size() && t + 1 < std::size(colours); ++t)
        series.push_back({trees[t].name, &result.trees[t], colours[t]});
    if (result.floor)
        series.push_back({kFloorName, &*result.floor, colours[std::size(colours) - 1]});
    std::ofstream svg(file);
    const int height = 56 + kBand * static_cast<int>(std::size(kDurations)) + 30;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
        << "' font-family='sans-serif' font-size='12'>\n"
        << "<rect width='100%' height='100%' fill='white'/>\n"
        << "<text x='10' y='20' font-size='14'>" << InfoOf(result.path).description
        << ": each showing's length on the screen</text>\n";
    for (size_t t = 0; t < series.size(); ++t)
        svg << "<circle cx='" << 16 + 300 * t << "' cy='38' r='4' fill='" << series[t].colour
            << "'/><text x='" << 24 + 300 * t << "' y='42'>" << series[t].name << "</text>\n";
    for (size_t d = 0; d < std::size(kDurations); ++d) {
        const int duration = kDurations[d].first;
        const double reference = ShowingReference(duration, result.frames.frameMs);
        const int top = 56 + kBand * static_cast<int>(d);
        // 10 ms either side of the reference, or up to 30 where a showing is further off.
        double span = 10;
        for (const Series& each : series)
            if (d < each.tree->showings.size())
                for (const auto& task : each.tree->showings[d].tasks)
                    for (const double ms : task)
                        span = std::max(span, std::min(30.0, std::abs(ms - reference) + 1));
        const auto y = [&](double ms) {
            const double clamped = std::clamp(ms - reference, -span, span);
            return top + kBand / 2.0 - clamped / span * (kBand / 2.0 - 10);
        };
        svg << "<line x1='" << kLeft << "' x2='" << kWidth - 10 << "' y1='" << y(reference)
            << "' y2='" << y(reference) << "' stroke='#888' stroke-dasharray='4 3'/>\n"
            << "<text x='4' y='" << y(reference) + 4 << "'>" << Format("%.1f ms", reference)
            << "</text>\n"
            << "<text x='" << kWidth - 70 << "' y='" << top + 14 << "'>D = " << duration
            << " ms</text>\n"
            << "<text x='4' y='" << y(reference + span) + 4 << "'>" << Format("+%.0f", span)
            << "</text>\n"
            << "<text x='4' y='" << y(reference - span) + 4 << "'>" << Format("−%.0f", span)
            << "</text>\n";
        for (const Series& each : series) {
            const TreeResult& tree = *each.tree;
            if (d >= tree.showings.size())
                continue;
            size_t count = 0;
            for (const auto& task : tree.showings[d].tasks)
                count += task.size();
            const double step = (kWidth - kLeft - 20) / std::max<double>(1, count);
            size_t i = 0;
            for (const auto& task : tree.showings[d].tasks)
                for (size_t k = 0; k < task.size(); ++k, ++i)
                    svg << "<circle cx='" << kLeft + 10 + step * i << "' cy='" << y(task[k])
                        << "' r='" << (k == 0 ? 3 : 2) << "' fill='" << each.colour
                        << "' fill-opacity='0.7'/>\n";
        }
    }
    svg << "<text x='10' y='" << height - 10
        << "'>Larger dots: a task's first showing. Beyond the band: at its edge.</text>\n"
        << "</svg>\n";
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

std::string LoadedTable(const std::vector<LoadedRow>& rows)
{
    std::string out = Format(
        "\n### Plain Xvfb under load: one CPU hog per core (stress-ng) in the same session\n"
        "\nDeviation of each showing from D; tasks %.1f s apart. Targets: median ≤ 0.5 ms, 95th "
        "percentile ≤ 3 ms; the trainer's own share (X server and probe at SCHED_FIFO 20) with "
        "RealtimeKit offered: median ≤ 0.3 ms, 95th percentile ≤ 1 ms, worst ≤ 2 ms.\n\n"
        "| RealtimeKit | X server and probe | Showings | Median | 95th percentile | Worst | "
        "Samples |\n|---|---|---|---|---|---|---|\n",
        std::chrono::duration<double>(kLoadedTaskSpacing).count());
    for (const auto& row : rows)
        for (const auto& [duration, off] : row.off)
            out += Format("| %s | %s | D = %d ms | %.2f ms | %.2f ms | %.2f ms | %zu |\n",
                          row.offered ? "offered" : "not offered",
                          row.serverRealtime ? "SCHED_FIFO 20" : "normal", duration, Median(off),
                          Percentile(off, 0.95), Max(off), off.size());
    for (const auto& row : rows)
        if (!row.note.empty())
            out += Format("\nRealtimeKit offered, X server and probe %s: %s.",
                          row.serverRealtime ? "at SCHED_FIFO 20" : "normal", row.note.c_str());
    return out + "\n";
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

std::string Table(const std::vector<Row>& rows)
{
    std::string out = "\n| Measure | Target | Median | Max | Samples |\n|---|---|---|---|---|\n";
    for (const auto& row : rows)
        out +=
            Format("| %s | %s | %.3f %s | %.3f %s | %zu |\n", row.what.c_str(), row.target.c_str(),
                   row.median, row.unit.c_str(), row.max, row.unit.c_str(), row.samples);
    return out;
}

// The machine and the trees measured, for the top of the tables.
std::string Heading(const std::vector<Tree>& trees)
{
    std::ostringstream out;
    std::string model = "unknown processor";
    std::ifstream cpu("/proc/cpuinfo");
    for (std::string line; std::getline(cpu, line);)
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    std::string release;
    std::ifstream debian("/etc/debian_version");
    std::getline(debian, release);
    double load[1] = {-1};
    getloadavg(load, 1);
    out << "Measured by `make bench` on " << sysconf(_SC_NPROCESSORS_ONLN) << " × " << model
        << ", Debian " << (release.empty() ? "?" : release) << ", Qt " << qVersion()
        << Format(", load average %.2f at the start", load[0]) << ". Trees: ";
    for (size_t t = 0; t < trees.size(); ++t)
        out << (t ? ", " : "") << trees[t].name;
    out << ". Each path runs each tree in turn, in one run";
    out << (FloorMeasured() ? ", then the floor client.\n" : ".\n");
    return out.str();
}

// Puts the tables between the markers of the performance notes.
void WriteIntoNotes(const std::filesystem::path& notes, const std::string& tables)
{
    const std::string begin = "<!-- make bench: tables -->";
    const std::string end = "<!-- end of make bench -->";
    std::ifstream in(notes);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto from = text.find(begin);
    const auto to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::printf("%s has no markers for the tables; left as it is\n", notes.c_str());
        return;
    }
    std::ofstream(notes) << text.substr(0, from + begin.size()) << '\n'
                         << tables << '\n'
                         << text.substr(to);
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
    const char* treeName = std::getenv("BENCH_TREE");
    std::vector<Tree> trees{{std::string("this tree") + (treeName ? Format(" (%s)", treeName) : ""),
                             TSIFMIG_EXECUTABLE}};
    if (const char* other = std::getenv("BENCH_COMPARE_TRAINER"); other && *other) {
        const char* name = std::getenv("BENCH_COMPARE_NAME");
        trees.push_back({name && *name ? name : "the tree compared with", other});
    }
    const char* outputSetting = std::getenv("BENCH_OUTPUT");
    const std::filesystem::path output =
        outputSetting && *outputSetting ? outputSetting : "bench-results";
    std::filesystem::create_directories(output);
    const char* pathsSetting = std::getenv("BENCH_PATHS");
    const bool everyPath = !pathsSetting || !*pathsSetting;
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
            std::printf("%s: skipped, %s is not installed or may not start here\n", name.c_str(),
                        missing.c_str());
        } else {
            paths.push_back(MeasurePath(*path, trees, uncertainty));
        }
    }
    if (loaded) {
        if (ProgramInstalled("stress-ng"))
            loadedRows = MeasureLoaded(loadedUncertainty);
        else
            std::printf("loaded: skipped, stress-ng is not installed or may not start here\n");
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

    std::string tables = Heading(trees);
    if (!paths.empty())
        tables += Format("\nShowings of K = %d a task, |on screen − reference|.\n", kShows);
    for (const auto& path : paths) {
        tables += PathTable(path, trees);
        const std::string picture = std::string(InfoOf(path.path).name) + ".svg";
        WritePicture(path, trees, output / picture);
        tables += "\n![Each showing's length](bench/" + picture + ")\n";
    }
    if (!loadedRows.empty())
        tables += LoadedTable(loadedRows);
    tables += "\n## Start-up, memory and Check (this tree)\n" + Table(rows);
    tables += Format("\nA change on the screen is timed to within %.3f ms (median), %.3f ms (99th "
                     "percentile), the time between the polls before and after it",
                     Median(uncertainty), Percentile(uncertainty, 0.99));
    if (!loadedUncertainty.empty())
        tables += Format("; under load %.3f ms (median), %.3f ms (99th percentile)",
                         Median(loadedUncertainty), Percentile(loadedUncertainty, 0.99));
    tables += ".\n";
    std::printf("%s", tables.c_str());
    std::ofstream(output / "showings.md") << tables;
    if (everyPath && !paths.empty()) {
        const std::filesystem::path docs = std::filesystem::path(TSIFMIG_SOURCE_DIR) / "docs";
        std::filesystem::create_directories(docs / "bench");
        for (const auto& path : paths) {
            const std::string picture = std::string(InfoOf(path.path).name) + ".svg";
            std::filesystem::copy_file(output / picture, docs / "bench" / picture,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        WriteIntoNotes(docs / "performance.md", tables);
    }
    return 0;
}

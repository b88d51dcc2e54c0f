// screen_probe: logs what a rectangle of an X screen shows, each change on a line of its own:
// the steady-clock time in nanoseconds and "visible" (something drawn) or "blank".
//
//   screen_probe DISPLAY X Y WIDTH HEIGHT [SECONDS]
//
// Rectangles are in screen coordinates; without SECONDS it watches until interrupted.
//
// Or it starts a display path on an Xvfb server of its own, the trainer on it, measures the
// path's frames, runs tasks and prints how long each showing and each pause was on the screen:
//
//   screen_probe --path NAME --trainer PROGRAM [--duration D] [--shows K] [--tasks N]
//                [--env NAME=VALUE]...
//
// D and N may be lists, "20,100,500" and "40,10,3": each length in turn in the one session, as
// many tasks as the list says for it (or N for each), as the benchmark runs them.
//   screen_probe --paths        (lists the paths and whether they are installed)
#include "frame_meter.h"
#include "region_watcher.h"
#include "showing_stats.h"
#include "trainer_session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t interrupted = 0;

double Ms(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

int ListPaths()
{
    for (const auto& info : DisplayPaths()) {
        const std::string missing = MissingProgram(info.path);
        std::printf("%-16s %s%s\n", info.name, info.description,
                    missing.empty()
                        ? ""
                        : (" (" + missing + " is not installed or may not start here)").c_str());
    }
    return 0;
}

// "20,100,500": the numbers of a list given to an option.
std::vector<int> Numbers(const char* list)
{
    std::vector<int> numbers;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        numbers.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        at = *end == ',' ? end + 1 : end + std::strlen(end);
    }
    return numbers;
}

int RunPath(int argc, char** argv)
{
    std::string pathName = "plain";
    std::string trainer;
    std::vector<int> durations{100};
    int shows = 5;
    std::vector<int> tasks{4};
    std::vector<std::string> environment;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--path")
            pathName = value;
        else if (option == "--trainer")
            trainer = value;
        else if (option == "--duration")
            durations = Numbers(value);
        else if (option == "--shows")
            shows = std::atoi(value);
        else if (option == "--tasks")
            tasks = Numbers(value);
        else if (option == "--env")
            environment.emplace_back(value);
        else
            return std::fprintf(stderr, "unknown option %s\n", option.c_str()), 2;
    }
    const auto path = DisplayPathNamed(pathName);
    const bool listsMatch = tasks.size() == 1 || tasks.size() == durations.size();
    if (!path || trainer.empty() || argc % 2 == 0 || durations.empty() || !listsMatch) {
        std::fprintf(stderr,
                     "usage: %s --path NAME --trainer PROGRAM [--duration D] [--shows K] "
                     "[--tasks N] [--env NAME=VALUE]...\n",
                     argv[0]);
        return 2;
    }
    if (const std::string missing = MissingProgram(*path); !missing.empty())
        return std::fprintf(stderr, "%s is not installed or may not start here\n", missing.c_str()),
               1;
    try {
        TrainerSession session(trainer, environment, *path);
        session.TypeIntoSpinEdit("SpinEdit2", shows);
        const ScreenRect number = session.OnScreen("Label9");
        std::printf("%s on %s, the number's label at %d,%d; K = %d, times on the screen in ms:\n",
                    InfoOf(*path).description, session.Display().c_str(), number.x, number.y,
                    shows);
        const FrameMeasurement frames = MeasureFrames(session.Desktop());
        if (frames.frameMs)
            std::printf("whole frames of %.3f ms on the screen\n", *frames.frameMs);
        else
            std::printf("no whole frames: %s (median %.3f ms between %d changes)\n",
                        frames.note.c_str(), frames.medianIntervalMs, frames.changes);
        for (size_t length = 0; length < durations.size() && !interrupted; ++length) {
            const int duration = durations[length];
            const int count = tasks[tasks.size() == 1 ? 0 : length];
            session.TypeIntoSpinEdit("SpinEdit3", duration);
            std::printf("D = %d ms:\n", duration);
            std::vector<std::vector<double>> shown;
            int seen = 0;
            for (int task = 1; task <= count && !interrupted; ++task) {
                const auto changes = session.RunTask(shows, duration);
                // With PROBE_TRACE set, when the screen changed, on the trainer's clock.
                if (std::getenv("PROBE_TRACE"))
                    for (const auto& change : changes)
                        std::fprintf(stderr, "screen %lld state %d\n",
                                     static_cast<long long>(change.time.time_since_epoch().count()),
                                     change.state);
                std::printf("task %d: shown", task);
                auto& showings = shown.emplace_back();
                for (const auto period : Periods(changes, kDrawn)) {
                    showings.push_back(Ms(period));
                    std::printf(" %.3f", Ms(period));
                }
                std::printf("; pauses");
                for (const auto period : Periods(changes, kBlank))
                    std::printf(" %.3f", Ms(period));
                const int seenNow = CountEntries(changes, kDrawn);
                seen += seenNow;
                std::printf(seenNow == shows ? "\n" : "; %d of %d showings seen\n", seenNow, shows);
                std::fflush(stdout);
            }
            const Deviations off = DeviationsOf(shown, duration, frames.frameMs);
            std::printf("|on screen - %.3f ms|: first showings median %.3f, worst %.3f; the others "
                        "median %.3f, worst %.3f; %d of %zu showings seen\n",
                        ShowingReference(duration, frames.frameMs), Median(off.first),
                        Max(off.first), Median(off.others), Max(off.others), seen,
                        shown.size() * shows);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });
    if (argc == 2 && std::strcmp(argv[1], "--paths") == 0)
        return ListPaths();
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0)
        return RunPath(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT [SECONDS]\n", argv[0]);
        return 2;
    }
    const ScreenRect rect{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                          std::atoi(argv[5])};
    const double seconds = argc == 7 ? std::atof(argv[6]) : 0.0;

    RegionWatcher watcher(argv[1], rect);
    const auto end = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
    size_t printed = 0;
    while (!interrupted && (seconds <= 0 || SteadyClock::now() < end)) {
        watcher.WaitUntil([&](const auto& changes) { return changes.size() > printed; },
                          std::chrono::milliseconds(50));
        const auto changes = watcher.Changes();
        for (; printed < changes.size(); ++printed)
            std::printf("%lld %s\n",
                        static_cast<long long>(changes[printed].time.time_since_epoch().count()),
                        changes[printed].state == kDrawn ? "visible" : "blank");
        std::fflush(stdout);
    }
    std::fprintf(stderr, "%lld polls, longest %.3f ms\n", watcher.Polls(),
                 static_cast<double>(watcher.LongestPoll().count()) / 1e6);
    return 0;
}

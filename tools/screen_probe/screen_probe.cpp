// screen_probe: logs what a rectangle of an X screen shows, each change on a line of its own:
// the steady-clock time in nanoseconds and "visible" (something drawn) or "blank".
//
//   screen_probe DISPLAY X Y WIDTH HEIGHT [SECONDS]
//
// Rectangles are in screen coordinates; without SECONDS it watches until interrupted.
#include "region_watcher.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t interrupted = 0;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s DISPLAY X Y WIDTH HEIGHT [SECONDS]\n", argv[0]);
        return 2;
    }
    const ScreenRect rect{std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                          std::atoi(argv[5])};
    const double seconds = argc == 7 ? std::atof(argv[6]) : 0.0;
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });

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

// The floor client: a minimal client of the bench's own, without a toolkit, which shows a number
// the way the trainer does and does the best a client of its display path can, so that the
// bench can measure what the compositor itself allows beside what the trainer achieves. A native
// Wayland client where WAYLAND_DISPLAY is set, an X11 client otherwise. floor_picture.h has what
// it shows and how it is driven.
#include "floor_display.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

std::int64_t ClockNs(int clock)
{
    timespec now{};
    clock_gettime(static_cast<clockid_t>(clock), &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

bool Send(int fd, const std::string& line)
{
    const std::string text = line + '\n';
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

} // namespace

int main(int argc, char** argv)
{
    int control = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--control-fd") == 0)
            control = std::atoi(argv[i + 1]);
    if (control < 0) {
        std::fprintf(stderr, "usage: floor_client --control-fd N\n");
        return 2;
    }
    // The priority the trainer's task threads get, where the system allows it, so that a busy
    // machine delays neither more than the other; otherwise the normal one.
    const sched_param priority{10};
    sched_setscheduler(0, SCHED_RR, &priority);
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string error;
    auto display = wayland && *wayland ? ConnectWayland(error) : ConnectX11(error);
    if (!display) {
        std::fprintf(stderr, "floor_client: %s\n", error.c_str());
        Send(control, "failed " + error);
        return 1;
    }
    if (!Send(control, "ready " + display->Description()))
        return 1;
    std::string input;
    for (;;) {
        pollfd fds[2] = {{control, POLLIN, 0}, {display->Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!display->Service()) {
                std::fprintf(stderr, "floor_client: the display went away\n");
                return 1;
            }
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[256];
        const ssize_t got = read(control, buffer, sizeof buffer);
        if (got <= 0)
            return 0;
        input.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = input.find('\n')) != std::string::npos;) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            int shows = 0;
            int duration = 0;
            if (line == "quit")
                return 0;
            if (std::sscanf(line.c_str(), "task %d %d", &shows, &duration) == 2 && shows > 0 &&
                shows <= 100 && duration > 0 && duration <= 10000) {
                if (!Send(control, "done " + display->RunTask(shows, duration)))
                    return 1;
            } else {
                Send(control, "error unknown command");
            }
        }
    }
}

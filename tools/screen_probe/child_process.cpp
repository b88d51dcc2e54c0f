// Child processes for driving the trainer from outside.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// Starts programs with fork and exec, watches them, and ends them together with the process group
// they lead, if they lead one. WaitForExit is the one place that reaps a child and stores its exit
// code; Running, Kill, Terminate and RunCommand go through it, and once the code is stored nothing
// here signals that process id again. The X server is such a child too, and tells its display
// number through a pipe handed to it.
extern char** environ;

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> merged;
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string inherited(*entry);
        bool overridden = false;
        // An overridden entry is left out, not just followed by the new one: with two entries of
        // one name it would be up to the program which it finds.
        for (const auto& own : extra)
            overridden = overridden || nameOf(own) == nameOf(inherited);
        if (!overridden)
            merged.push_back(inherited);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec. The
// null at the end is how exec finds the end of the list.
std::vector<char*> PointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

int ExitCodeOf(int status)
{
    // A process ended by SIGKILL, which is 9, gives 137, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, int passedFd,
                           bool ownProcessGroup, int outputFd)
    : ownProcessGroup_(ownProcessGroup)
{
    // Everything that allocates memory is done before the fork: in the child, a lock held by
    // another thread at that moment would stay locked for ever.
    auto argumentStrings = arguments;
    auto environmentStrings = MergedEnvironment(environment);
    const auto argv = PointersTo(argumentStrings);
    const auto envp = PointersTo(environmentStrings);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come. The child then
        // has a new parent, which the id taken before the fork shows.
        if (getppid() != parent)
            _exit(127);
        // Close-on-exec is lifted in the child alone, so other children of this process do not
        // inherit the descriptor.
        if (passedFd >= 0)
            fcntl(passedFd, F_SETFD, 0);
        if (ownProcessGroup)
            setpgid(0, 0);
        if (outputFd >= 0) {
            dup2(outputFd, STDOUT_FILENO);
            dup2(outputFd, STDERR_FILENO);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed. _exit leaves the exit handlers and output buffers copied
        // from the parent alone.
        _exit(127);
    }
    // Here too, so that the group exists before anything is sent to it.
    if (ownProcessGroup)
        setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess()
{
    Kill();
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
        siginfo_t info{};
        // Looked at before it is reaped: while the ended leader is unreaped, its process id
        // still names its group and no other.
        const int result =
            waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        // With WNOHANG a child still running also gives 0, but leaves si_pid at the zero it was
        // set to above.
        if (result == 0 && info.si_pid == pid_) {
            if (ownProcessGroup_)
                kill(-pid_, SIGKILL);
            int status = 0;
            exitCode_ = waitpid(pid_, &status, 0) == pid_ ? ExitCodeOf(status) : 127;
        } else if (result < 0 && errno != EINTR) {
            // There is no such child to wait for, so its real code cannot be known; 127 ends the
            // loop.
            exitCode_ = 127;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // The time is checked after the look at the child, so a zero timeout still looks once.
            // Running depends on that.
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return exitCode_;
}

bool ChildProcess::Running()
{
    return !WaitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signal)
{
    // A negative id addresses the whole group.
    kill(ownProcessGroup_ ? -pid_ : pid_, signal);
}

void ChildProcess::Kill()
{
    if (pid_ > 0 && Running()) {
        Signal(SIGKILL);
        // The wait reaps the child, which would otherwise stay behind as a zombie.
        WaitForExit(std::chrono::seconds(10));
    }
}

void ChildProcess::Terminate(std::chrono::milliseconds timeout)
{
    if (pid_ > 0 && Running()) {
        Signal(SIGTERM);
        WaitForExit(timeout);
    }
    Kill();
}

int RunCommand(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment)
{
    ChildProcess process(arguments, environment);
    return *process.WaitForExit(std::chrono::hours(1));
}

XvfbServer::XvfbServer(int width, int height)
{
    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + 'x' + std::to_string(height) + "x24";
    process_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(displayPipe[1]),
                                              "-screen", "0", screen, "-nolisten", "tcp"},
                     std::vector<std::string>{}, displayPipe[1]);
    // With this process's copy closed, a server that dies closes the last writing end, and the
    // read below ends at once instead of waiting 30 seconds.
    close(displayPipe[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{.fd = displayPipe[0], .events = POLLIN, .revents = 0};
    while (poll(&wait, 1, 30000) > 0) {
        char buffer[16];
        const ssize_t got = read(displayPipe[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        // The number may come in pieces, such as "10" and then "2\n"; only the newline says it is
        // complete.
        number.append(buffer, static_cast<size_t>(got));
        if (number.find('\n') != std::string::npos)
            break;
    }
    close(displayPipe[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty())
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    display_ = ':' + number;
}

// Child processes for driving the trainer from outside: an X server of its own, the trainer,
// helper tools.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A process started with the given arguments and extra environment variables ("NAME=value",
// overriding the inherited ones). It is killed when the object goes, and when the process that
// started it dies. One that leads a process group of its own takes its group with it: a
// compositor's helpers and the servers it starts. Its output and errors go to outputFd if given.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, int passedFd = -1,
                 bool ownProcessGroup = false, int outputFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // The exit code once the process has ended (a signal gives 128 + its number); nothing if
    // it is still running after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    bool Running();
    void Kill();
    // Asks the process to end (SIGTERM), so that it can take its own children down, and kills
    // it if it has not ended after the timeout.
    void Terminate(std::chrono::milliseconds timeout);

private:
    void Signal(int signal);

    pid_t pid_ = -1;
    bool ownProcessGroup_ = false;
    std::optional<int> exitCode_;
};

// Runs a command to its end and gives its exit code.
int RunCommand(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});

// An Xvfb server on a display number that no other server uses, for as long as the object lives.
class XvfbServer {
public:
    explicit XvfbServer(int width = 1024, int height = 768);

    // ":N", for DISPLAY.
    const std::string& Display() const { return display_; }

private:
    std::optional<ChildProcess> process_;
    std::string display_;
};

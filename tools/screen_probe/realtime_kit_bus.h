// A system bus of its own with polkit and RealtimeKit on it, as a desktop has them: a trainer
// started with Address() in DBUS_SYSTEM_BUS_ADDRESS asks this RealtimeKit for real-time
// threads, and polkit's default rules decide (they grant root's requests, and refuse those of a
// user without a desktop session).
#pragma once

#include "child_process.h"

#include <optional>
#include <string>
#include <vector>

class RealtimeKitBus {
public:
    // Whether the daemons are installed and can be run here (they need root).
    static bool Available();

    // Starts the bus, polkit and RealtimeKit (with the given options, on top of its defaults)
    // and waits until both answer on the bus; throws when they do not.
    explicit RealtimeKitBus(const std::vector<std::string>& realtimeKitOptions = {});
    ~RealtimeKitBus();
    RealtimeKitBus(const RealtimeKitBus&) = delete;
    RealtimeKitBus& operator=(const RealtimeKitBus&) = delete;

    // For DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return address_; }
    // "DBUS_SYSTEM_BUS_ADDRESS=…", for a child's environment.
    std::string Environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
    // What RealtimeKit has reported so far, a line an event.
    std::string Log();

    // RealtimeKit killed, and started again as it was first (waiting until it answers).
    void StopRealtimeKit();
    void StartRealtimeKit();
    // Stops RealtimeKit or the bus's daemon (SIGSTOP), as a debugger stops them, or lets it
    // go on.
    void PauseRealtimeKit(bool paused);
    void PauseBus(bool paused);

private:
    void WaitForService(const std::vector<std::string>& call);

    std::string folder_;
    std::string address_;
    int logPipe_ = -1;
    std::string log_;
    std::vector<std::string> realtimeKitOptions_;
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> polkit_;
    std::optional<ChildProcess> realtimeKit_;
};

// Writes a script at `path` that runs `executable` through setpriv with the given options
// (dropping CAP_SYS_NICE, say, as a user's program is without it, or running as another user);
// its process is the program's own.
void WriteSetprivScript(const std::string& path, const std::string& executable,
                        const std::vector<std::string>& options);

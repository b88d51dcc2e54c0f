// Real-time priority for the length of a task, from RealtimeKit or the kernel directly.
#include "task_scheduling.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Above every normal thread, below what desktops give their compositors and sound servers.
constexpr std::uint32_t kPriority = 10;
// The time slice normal threads ask for (the scheduler's shortest is 0.1 ms).
constexpr auto kShortSlice = 200us;
// What one real-time thread may run without sleeping, unless RealtimeKit allows less; the
// program's threads sleep within milliseconds.
constexpr auto kRealtimeRunLimit = 200ms;
// Below this, a limit could cut a long paint short: RealtimeKit is not asked.
constexpr auto kShortestRunLimit = 20ms;
// RealtimeKit's window for its limit on requests per user.
constexpr auto kRequestLimitWindow = 20s;
// How long the worker waits for the bus, which may first start RealtimeKit.
constexpr int kBusTimeoutMs = 5000;
// Qt's X11 event reader, by the name Qt gives its thread.
constexpr const char* kX11ReaderName = "QXcbEventQueue";

constexpr const char* kRealtimeKit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";

// The kernel's sched_attr, first version (glibc has no wrapper for the call).
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = SCHED_OTHER;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};
// A thread made real-time (by RealtimeKit or here) keeps its children normal, and an
// unprivileged one may not clear that flag again.
constexpr std::uint64_t kResetOnFork = 0x01;

bool SetAttributes(pid_t thread, SchedulingAttributes attributes)
{
    return syscall(SYS_sched_setattr, thread, &attributes, 0u) == 0;
}

bool MakeRealtime(pid_t thread)
{
    SchedulingAttributes attributes;
    attributes.policy = SCHED_RR;
    attributes.priority = kPriority;
    attributes.flags = kResetOnFork;
    return SetAttributes(thread, attributes);
}

// Normal scheduling with the thread's niceness and a short slice; without the slice where the
// kernel does not take one. Safe in a signal handler.
void MakeNormal(pid_t thread)
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno != 0)
        return;
    SchedulingAttributes attributes;
    attributes.nice = nice;
    attributes.flags = kResetOnFork;
    attributes.runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortSlice).count());
    if (!SetAttributes(thread, attributes)) {
        attributes.runtime = 0;
        SetAttributes(thread, attributes);
    }
}

std::vector<pid_t> ThreadsOfProcess()
{
    std::vector<pid_t> threads;
    if (DIR* folder = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(folder))
            if (const int thread = std::atoi(entry->d_name); thread > 0)
                threads.push_back(thread);
        closedir(folder);
    }
    return threads;
}

// Every thread asks for short time slices: on a machine whose other processes keep every
// processor busy, a thread that wakes after a wait then gets a processor at once instead of
// waiting for a busy one's slice to run out. It needs no privilege and takes no more time.
void AskForShortSlices()
{
    for (const pid_t thread : ThreadsOfProcess())
        MakeNormal(thread);
}

pid_t ThreadNamed(const char* name)
{
    for (const pid_t thread : ThreadsOfProcess()) {
        std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name)
            return thread;
    }
    return 0;
}

// The threads at real-time priority now, for the SIGXCPU handler.
std::array<std::atomic<pid_t>, 2> realtimeThreads{};

void OnRealtimeLimit(int)
{
    const int savedErrno = errno;
    for (auto& thread : realtimeThreads)
        if (const pid_t id = thread.load(); id != 0)
            MakeNormal(id);
    errno = savedErrno;
}

// Limits what a real-time thread runs without sleeping: SIGXCPU at half of `hard` (which lowers
// the threads, HandleRealtimeLimit) comes long before the hard limit, which ends the process.
void LimitRealtimeRuns(std::chrono::microseconds hard)
{
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    limit.rlim_max = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(hard.count()));
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, limit.rlim_max / 2);
    setrlimit(RLIMIT_RTTIME, &limit);
}

void HandleRealtimeLimit()
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    struct sigaction action = {};
    action.sa_handler = OnRealtimeLimit;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGXCPU, &action, nullptr);
}

// kUnavailable: RealtimeKit or the bus was not there to answer, which may pass.
enum class Answer { kGranted, kLimited, kRefused, kUnavailable };

// Whether a call's error says that nobody answered it, rather than that it was refused.
bool Unanswered(const DBusError& error)
{
    if (!dbus_error_is_set(&error))
        return true;
    for (const char* name : {DBUS_ERROR_SERVICE_UNKNOWN, DBUS_ERROR_NAME_HAS_NO_OWNER,
                             DBUS_ERROR_NO_REPLY, DBUS_ERROR_TIMEOUT, DBUS_ERROR_TIMED_OUT,
                             DBUS_ERROR_DISCONNECTED, DBUS_ERROR_NO_SERVER, DBUS_ERROR_NO_NETWORK})
        if (dbus_error_has_name(&error, name))
            return true;
    // Starting RealtimeKit failed (org.freedesktop.DBus.Error.Spawn.*).
    return std::strncmp(error.name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0;
}

// The system bus's address, as libdbus finds it.
std::string SystemBusAddress()
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

// A private connection to the system bus, used by the worker thread alone. It is opened and
// greeted here, not by libdbus's dbus_bus_get: that holds a lock of the whole library while
// it waits for the bus's answer, for ever where the bus never gives one, and Qt's own bus
// connections then wait for that lock when the program ends. Every wait here has its bound,
// the bus's authentication too; should one stay stuck all the same (connecting to a socket
// whose queue is full), the worker is left behind at the end.
class RealtimeKitClient {
public:
    ~RealtimeKitClient() { Disconnect(); }

    // Connects and reads RealtimeKit's limits; false where there is no bus or no RealtimeKit,
    // or it allows too little.
    bool Connect()
    {
        Disconnect();
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_connection_open_private(SystemBusAddress().c_str(), &error);
        dbus_error_free(&error);
        if (!bus_)
            return false;
        // A bus that goes away must not end the program.
        dbus_connection_set_exit_on_disconnect(bus_, FALSE);
        if (!Authenticate() || !Greet())
            return false;
        std::int64_t maxPriority = 0;
        std::int64_t runLimitUs = 0;
        if (!ReadProperty("MaxRealtimePriority", maxPriority) ||
            !ReadProperty("RTTimeUSecMax", runLimitUs))
            return false;
        seen_ = true;
        priority_ = static_cast<std::uint32_t>(std::min<std::int64_t>(kPriority, maxPriority));
        runLimit_ = std::min(std::chrono::microseconds(runLimitUs),
                             std::chrono::microseconds(kRealtimeRunLimit));
        return maxPriority >= 1 && runLimit_ >= kShortestRunLimit;
    }

    // Whether RealtimeKit has answered in this process's life: then its absence is a passing
    // one (it was stopped, or the bus restarted).
    bool Seen() const { return seen_; }

    std::chrono::microseconds RunLimit() const { return runLimit_; }

    Answer MakeThreadRealtime(pid_t thread)
    {
        auto id = static_cast<dbus_uint64_t>(thread);
        dbus_uint32_t priority = priority_;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = Call(kRealtimeKit, "MakeThreadRealtime", error, DBUS_TYPE_UINT64, &id,
                                  DBUS_TYPE_UINT32, &priority, DBUS_TYPE_INVALID);
        Answer answer = Answer::kGranted;
        if (!reply) {
            // RealtimeKit refuses a request over its limit with the message of EBUSY.
            const bool limited = dbus_error_has_name(&error, DBUS_ERROR_ACCESS_DENIED) &&
                                 error.message && std::strcmp(error.message, strerror(EBUSY)) == 0;
            answer = limited             ? Answer::kLimited
                     : Unanswered(error) ? Answer::kUnavailable
                                         : Answer::kRefused;
        } else {
            dbus_message_unref(reply);
        }
        dbus_error_free(&error);
        return answer;
    }

private:
    void Disconnect()
    {
        if (bus_) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
            bus_ = nullptr;
        }
    }

    // libdbus's calls wait for the bus to authenticate the connection without a bound of
    // their own: here it has one.
    bool Authenticate()
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusTimeoutMs);
        while (!dbus_connection_get_is_authenticated(bus_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !dbus_connection_read_write(bus_, int(left.count())))
                return false;
        }
        return true;
    }

    // The bus's Hello, which every connection sends first.
    bool Greet()
    {
        DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                          DBUS_INTERFACE_DBUS, "Hello");
        if (!hello)
            return false;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus_, hello, kBusTimeoutMs, &error);
        dbus_message_unref(hello);
        dbus_error_free(&error);
        if (!reply)
            return false;
        dbus_message_unref(reply);
        return true;
    }

    bool ReadProperty(const char* name, std::int64_t& value)
    {
        const char* interface = kRealtimeKit;
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = Call("org.freedesktop.DBus.Properties", "Get", error, DBUS_TYPE_STRING,
                                  &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        dbus_error_free(&error);
        if (!reply)
            return false;
        bool read = false;
        DBusMessageIter iterator;
        DBusMessageIter variant;
        if (dbus_message_iter_init(reply, &iterator) &&
            dbus_message_iter_get_arg_type(&iterator) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&iterator, &variant);
            switch (dbus_message_iter_get_arg_type(&variant)) {
            case DBUS_TYPE_INT32: {
                dbus_int32_t number = 0;
                dbus_message_iter_get_basic(&variant, &number);
                value = number;
                read = true;
                break;
            }
            case DBUS_TYPE_INT64: {
                dbus_int64_t number = 0;
                dbus_message_iter_get_basic(&variant, &number);
                value = number;
                read = true;
                break;
            }
            default:
                break;
            }
        }
        dbus_message_unref(reply);
        return read;
    }

    // Calls a method of RealtimeKit's object, with arguments as dbus_message_append_args takes
    // them, and waits for the reply; null, with `error` set, where none came.
    DBusMessage* Call(const char* interface, const char* method, DBusError& error, int firstType,
                      ...)
    {
        DBusMessage* call =
            dbus_message_new_method_call(kRealtimeKit, kRealtimeKitPath, interface, method);
        if (!call)
            return nullptr;
        va_list arguments;
        va_start(arguments, firstType);
        const bool appended = dbus_message_append_args_valist(call, firstType, arguments);
        va_end(arguments);
        DBusMessage* reply =
            appended ? dbus_connection_send_with_reply_and_block(bus_, call, kBusTimeoutMs, &error)
                     : nullptr;
        dbus_message_unref(call);
        return reply;
    }

    DBusConnection* bus_ = nullptr;
    bool seen_ = false;
    std::uint32_t priority_ = kPriority;
    std::chrono::microseconds runLimit_{};
};

} // namespace

// Where real-time priority comes from, once known.
enum class Source { kUnknown, kRealtimeKit, kDirect, kNone };

struct TaskScheduling::State {
    // All of it is the UI thread's and the worker's, under the mutex.
    std::mutex mutex;
    std::condition_variable wake;
    bool workerStarted = false;
    Source source = Source::kUnknown;
    std::chrono::steady_clock::time_point limitedUntil{};
    // Handlers that are running (nested ones count too), and whether theirs is a task.
    int handlers = 0;
    bool inTask = false;
    // A task waits for the worker to ask for it.
    bool requested = false;
    // The threads to raise (the UI thread, the X11 event reader where there is one), and whether
    // they are real-time now.
    std::array<pid_t, 2> threads{};
    bool raised = false;

    void StartWorker();
    void Work();
    // The threads of a task, raised; under the mutex.
    void NoteRaised()
    {
        HandleRealtimeLimit();
        raised = true;
        for (size_t i = 0; i < threads.size(); ++i)
            realtimeThreads[i].store(threads[i]);
    }
    void Lower()
    {
        for (size_t i = 0; i < threads.size(); ++i) {
            realtimeThreads[i].store(0);
            if (threads[i] != 0)
                MakeNormal(threads[i]);
        }
        raised = false;
    }
};

TaskScheduling& TaskScheduling::Instance()
{
    // Never destroyed: its worker may still wait for the bus when the process ends.
    static TaskScheduling* const instance = [] {
        auto* scheduling = new TaskScheduling;
        scheduling->state_ = new State;
        return scheduling;
    }();
    return *instance;
}

TaskScheduling::Handler::Handler()
{
    Instance().HandlerBegins();
}

TaskScheduling::Handler::~Handler()
{
    Instance().HandlerEnds();
}

void TaskScheduling::HandlerBegins()
{
    const std::lock_guard lock(state_->mutex);
    ++state_->handlers;
}

void TaskScheduling::HandlerEnds()
{
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    if (--state.handlers > 0 || !state.inTask)
        return;
    state.inTask = false;
    state.requested = false;
    // A grant that is still on its way is undone by the worker when it comes.
    if (state.raised)
        state.Lower();
}

void TaskScheduling::FrameCommitted()
{
    State& state = *state_;
    const std::lock_guard lock(state.mutex);
    if (state.handlers == 0 || state.inTask)
        return;
    state.inTask = true;
    state.threads[0] = static_cast<pid_t>(gettid());
    switch (state.source) {
    case Source::kNone:
        return;
    case Source::kDirect:
        // A system call each: quick enough to make here.
        for (const pid_t thread : state.threads)
            if (thread != 0)
                MakeRealtime(thread);
        state.NoteRaised();
        return;
    case Source::kRealtimeKit:
        if (std::chrono::steady_clock::now() < state.limitedUntil)
            return;
        break;
    case Source::kUnknown:
        break;
    }
    state.requested = true;
    if (!state.workerStarted)
        state.StartWorker();
    state.wake.notify_one();
}

void TaskScheduling::State::StartWorker()
{
    workerStarted = true;
    std::thread([this] { Work(); }).detach();
}

void TaskScheduling::State::Work()
{
    RealtimeKitClient realtimeKit;
    bool firstTask = true;
    pid_t x11Reader = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return requested; });
        requested = false;
        if (!inTask)
            continue;
        const Source source = this->source;
        std::array<pid_t, 2> asked{threads[0], x11Reader};
        lock.unlock();

        if (std::exchange(firstTask, false)) {
            // For the threads Qt has started by now.
            AskForShortSlices();
            x11Reader = ThreadNamed(kX11ReaderName);
        }
        asked[1] = x11Reader;
        bool granted = false;
        bool limited = false;
        // RealtimeKit, once seen, did not answer: asked again at a later task.
        bool passing = false;
        Source found = source;
        if (found == Source::kUnknown) {
            found = Source::kNone;
            if (realtimeKit.Connect()) {
                LimitRealtimeRuns(realtimeKit.RunLimit());
                found = Source::kRealtimeKit;
            } else {
                passing = realtimeKit.Seen();
            }
        }
        if (found == Source::kRealtimeKit) {
            const Answer answer = realtimeKit.MakeThreadRealtime(asked[0]);
            granted = answer == Answer::kGranted;
            limited = answer == Answer::kLimited;
            if (answer == Answer::kRefused || answer == Answer::kUnavailable)
                found = Source::kNone;
            passing = answer == Answer::kUnavailable;
            if (granted && asked[1] != 0)
                limited = realtimeKit.MakeThreadRealtime(asked[1]) == Answer::kLimited;
        }
        if (found == Source::kNone) {
            LimitRealtimeRuns(kRealtimeRunLimit);
            granted = MakeRealtime(asked[0]);
            if (granted) {
                found = Source::kDirect;
                if (asked[1] != 0)
                    MakeRealtime(asked[1]);
            }
        }

        lock.lock();
        this->source = found == Source::kNone && passing ? Source::kUnknown : found;
        threads[1] = x11Reader;
        if (limited)
            limitedUntil = std::chrono::steady_clock::now() + kRequestLimitWindow;
        if (!granted)
            continue;
        if (inTask) {
            NoteRaised();
        } else {
            // The task ended while the answer was on its way.
            for (const pid_t thread : asked)
                if (thread != 0)
                    MakeNormal(thread);
        }
    }
}

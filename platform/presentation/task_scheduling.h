// How the threads that show the number are scheduled: during a task at real-time priority where
// the system grants it, so that a machine whose every processor is busy does not make a showing
// longer; at all other times normally.
//
// A task runs from the first frame a handler commits (PresentationClock::Commit) to the end of
// that handler. For that span the thread that paints and waits (the UI thread) and the thread
// that reads the X server's events and replies for it (Qt's X11 event reader) run round-robin at
// real-time priority 10, from the first of these that grants it:
//   1. RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus), which hands real-time
//      threads to unprivileged programs. Its limits are read first and RLIMIT_RTTIME is set
//      within them, as it requires.
//   2. sched_setattr directly, where RLIMIT_RTPRIO or CAP_SYS_NICE allows it.
//   3. Neither: the threads stay normal. Whatever the outcome, every thread of the program asks
//      for short time slices from the first task on, so that one woken after a wait gets a
//      processor soon even then (Linux 6.12 and later; earlier kernels ignore it).
// When the handler returns, however it returns, both threads are normal again.
//
// Costs: nothing before the first task. Asking RealtimeKit (the system bus, and behind it
// polkit) takes milliseconds, more on a busy machine, so it is done on a thread of its own and
// never holds a frame: the threads become real-time as soon as the answer comes, early in the
// task's first showing. A refusal is silent and final for the process (no bus, no RealtimeKit,
// polkit saying no, priority not permitted), except for RealtimeKit's limit on requests per user
// (25 in 20 s by default, two a task), after which it is asked again 20 s later, and for
// RealtimeKit's going away after it once answered (stopped, or the bus restarted), after which
// it is asked again at the next task. Every call on the bus has a bound of its own (5 s), and
// the program's end does not wait for a call still waiting.
//
// Safety: every wait of the UI thread sleeps, so no thread runs long at real-time priority.
// RLIMIT_RTTIME bounds what one may run without sleeping: at half of it the kernel's SIGXCPU
// puts the real-time threads back to normal scheduling, long before the hard limit would end
// the process.
#pragma once

class TaskScheduling {
public:
    static TaskScheduling& Instance();

    // The span of one handler. While the outermost of them lives, the first frame committed
    // raises the threads; when it goes, they are lowered again.
    class Handler {
    public:
        Handler();
        ~Handler();
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;
    };

    // A frame is being committed: the first of a handler begins its task. Outside any handler,
    // nothing changes.
    void FrameCommitted();

    TaskScheduling(const TaskScheduling&) = delete;
    TaskScheduling& operator=(const TaskScheduling&) = delete;

private:
    TaskScheduling() = default;
    void HandlerBegins();
    void HandlerEnds();

    struct State;
    State* state_ = nullptr;
};

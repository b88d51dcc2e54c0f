// The trainer's threads during a task and after it, on an X server of its own: with RealtimeKit
// on a private system bus (the real daemon, with polkit) or the privilege to raise them itself,
// the painting thread and Qt's X11 event reader are round-robin real-time while the number
// flashes and normal before and after; without either, a task runs just the same, all normal.
// RealtimeKit that goes away and comes back, or answers only after the task, and a system bus
// that never answers, as the trainer's window closes.
#include "accessibility_bus.h"
#include "desktop_peers.h"
#include "realtime_kit_bus.h"
#include "region_watcher.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include <QTemporaryDir>
#include <QTest>

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// The trainer's settings as it starts: one showing of 300 ms.
constexpr int kDuration = 300;

// How each thread of the trainer is scheduled, by thread id, with its name.
struct ThreadScheduling {
    pid_t id;
    std::string name;
    int policy;
};

std::vector<ThreadScheduling> SchedulingOf(pid_t process)
{
    std::vector<ThreadScheduling> threads;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        const pid_t id = std::stoi(entry.path().filename().string());
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        const int policy = sched_getscheduler(id);
        if (policy >= 0)
            threads.push_back({id, name, policy & ~SCHED_RESET_ON_FORK});
    }
    return threads;
}

bool Realtime(int policy)
{
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

QString Describe(const std::vector<ThreadScheduling>& threads)
{
    QString text;
    for (const auto& thread : threads)
        text += QStringLiteral("%1 (%2): policy %3; ")
                    .arg(thread.id)
                    .arg(QString::fromStdString(thread.name))
                    .arg(thread.policy);
    return text;
}

// What a task did to the trainer's threads, sampled as it ran.
struct TaskRun {
    std::vector<StateChange> changes;
    std::vector<ThreadScheduling> before;
    std::vector<ThreadScheduling> after;
    bool paintingRealtime = false;
    bool readerRealtime = false;
    // A thread other than those two was real-time at some point.
    std::optional<ThreadScheduling> otherRealtime;
};

TaskRun RunTask(TrainerSession& trainer)
{
    const pid_t process = trainer.Trainer().Pid();
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    TaskRun run;
    run.before = SchedulingOf(process);
    trainer.ClickOn("Button1");
    const auto sample = [&] {
        for (const auto& thread : SchedulingOf(process)) {
            if (!Realtime(thread.policy))
                continue;
            if (thread.id == process)
                run.paintingRealtime = true;
            else if (thread.name == "QXcbEventQueue")
                run.readerRealtime = true;
            else
                run.otherRealtime = thread;
        }
    };
    const auto deadline = SteadyClock::now() + kLongWait;
    while (!HasShowings(1)(number.Changes()) && SteadyClock::now() < deadline) {
        sample();
        QTest::qWait(2);
    }
    // The handler's last wait, and a margin.
    QTest::qWait(kDuration + 300);
    run.changes = number.Changes();
    run.after = SchedulingOf(process);
    return run;
}

TaskRun RunOneTask(const std::string& executable, const std::string& busAddress)
{
    TrainerSession trainer(executable, {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress});
    return RunTask(trainer);
}

void VerifyAllNormal(const std::vector<ThreadScheduling>& threads)
{
    for (const auto& thread : threads)
        QVERIFY2(!Realtime(thread.policy), qPrintable(Describe(threads)));
}

void VerifyShowing(const std::vector<StateChange>& changes)
{
    QCOMPARE(CountEntries(changes, kDrawn), 1);
    const double ms = Milliseconds(Periods(changes, kDrawn).front());
    QVERIFY2(ms >= kDuration / 2.0 && ms <= kDuration + 100.0,
             qPrintable(QStringLiteral("a showing of %1 ms").arg(ms)));
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::string>)

class RealtimeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!RealtimeKitBus::Available())
            QSKIP("RealtimeKit, polkit and the bus need root and their packages (rtkit, polkitd, "
                  "dbus)");
    }

    void taskThreads_data()
    {
        QTest::addColumn<bool>("realtimeKit");
        QTest::addColumn<std::vector<std::string>>("privileges");
        QTest::addColumn<bool>("realtime");
        const std::vector<std::string> noSysNice{"--bounding-set", "-sys_nice"};
        // Only RealtimeKit can raise a thread of a process without CAP_SYS_NICE (and with the
        // usual RLIMIT_RTPRIO of 0).
        QTest::newRow("RealtimeKit") << true << noSysNice << true;
        // setpriv with no option changes nothing.
        QTest::newRow("CAP_SYS_NICE") << false << std::vector<std::string>{} << true;
        QTest::newRow("no-bus") << false << noSysNice << false;
        // polkit grants nothing to a user without a desktop session.
        QTest::newRow("refused") << true
                                 << std::vector<std::string>{"--reuid=65534", "--regid=65534",
                                                             "--clear-groups"}
                                 << false;
    }

    void taskThreads()
    {
        QFETCH(bool, realtimeKit);
        QFETCH(std::vector<std::string>, privileges);
        QFETCH(bool, realtime);
        QTemporaryDir folder;
        std::optional<RealtimeKitBus> bus;
        if (realtimeKit)
            bus.emplace();
        const std::string trainer = folder.filePath(QStringLiteral("trainer")).toStdString();
        WriteSetprivScript(trainer, TSIFMIG_EXECUTABLE, privileges);
        const TaskRun run = RunOneTask(
            trainer, bus ? bus->Address() : "unix:path=" + folder.filePath("none").toStdString());
        VerifyAllNormal(run.before);
        QVERIFY2(run.paintingRealtime == realtime, "the painting thread during the task");
        QVERIFY2(run.readerRealtime == realtime, "the X11 event reader during the task");
        QVERIFY2(!run.otherRealtime, qPrintable(Describe({*run.otherRealtime})));
        VerifyAllNormal(run.after);
        VerifyShowing(run.changes);
        if (bus) {
            const std::string log = bus->Log();
            QVERIFY2((log.find("Successfully made thread") != std::string::npos) == realtime,
                     log.c_str());
        }
    }

    void realtimeKitBackIsAskedAgain();
    void grantAfterTheTaskIsTakenBack();
    void silentBusIsGivenUp();
    void processEndsWithItsWindow_data();
    void processEndsWithItsWindow();
};

void RealtimeTest::realtimeKitBackIsAskedAgain()
{
    QTemporaryDir folder;
    RealtimeKitBus bus;
    const std::string script = folder.filePath(QStringLiteral("trainer")).toStdString();
    WriteSetprivScript(script, TSIFMIG_EXECUTABLE, {"--bounding-set", "-sys_nice"});
    TrainerSession trainer(script, {bus.Environment()});
    QVERIFY2(RunTask(trainer).paintingRealtime, bus.Log().c_str());
    bus.StopRealtimeKit();
    const TaskRun without = RunTask(trainer);
    QVERIFY(!without.paintingRealtime);
    VerifyAllNormal(without.after);
    bus.StartRealtimeKit();
    const TaskRun back = RunTask(trainer);
    QVERIFY2(back.paintingRealtime && back.readerRealtime,
             "the task after RealtimeKit came back ran at normal priority");
    VerifyAllNormal(back.after);
    VerifyShowing(back.changes);
}

// RealtimeKit stopped while the first task runs, and going on once it has ended: its grant
// comes after the task, and the threads are made normal again at once.
void RealtimeTest::grantAfterTheTaskIsTakenBack()
{
    QTemporaryDir folder;
    RealtimeKitBus bus;
    const std::string script = folder.filePath(QStringLiteral("trainer")).toStdString();
    WriteSetprivScript(script, TSIFMIG_EXECUTABLE, {"--bounding-set", "-sys_nice"});
    TrainerSession trainer(script, {bus.Environment()});
    const pid_t process = trainer.Trainer().Pid();
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    bus.PauseRealtimeKit(true);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowings(1), kLongWait));
    QTest::qWait(kDuration + 300);
    VerifyAllNormal(SchedulingOf(process));
    bus.PauseRealtimeKit(false);
    QTRY_VERIFY_WITH_TIMEOUT(bus.Log().find("Successfully made thread") != std::string::npos, 4000);
    // RealtimeKit answers before the thread is raised, and the trainer lowers it on the answer.
    QTest::qWait(300);
    VerifyAllNormal(SchedulingOf(process));
}

// A system bus that takes the connection and never answers, and the privilege to raise the
// threads directly: the first task waits for no answer and runs at normal priority, and once
// the bus's bound has passed, tasks are raised by the trainer's own privilege.
void RealtimeTest::silentBusIsGivenUp()
{
    QTemporaryDir folder;
    const SilentBus silent(folder.filePath(QStringLiteral("bus")).toStdString());
    TrainerSession trainer(TSIFMIG_EXECUTABLE, {"DBUS_SYSTEM_BUS_ADDRESS=" + silent.Address()});
    const TaskRun first = RunTask(trainer);
    QVERIFY(!first.paintingRealtime);
    VerifyShowing(first.changes);
    QTest::qWait(6000);
    const TaskRun later = RunTask(trainer);
    QVERIFY2(later.paintingRealtime && later.readerRealtime,
             "a task 6 s later still waited for the silent bus");
    VerifyAllNormal(later.after);
}

void RealtimeTest::processEndsWithItsWindow_data()
{
    QTest::addColumn<bool>("stoppedDaemon");
    QTest::newRow("silent bus") << false;
    QTest::newRow("stopped bus daemon") << true;
}

// A task asks the system bus, which never answers; the window's close then ends the process
// at once. Qt's own bus connections (a desktop's session and accessibility buses) are there as
// on a desktop.
void RealtimeTest::processEndsWithItsWindow()
{
    QFETCH(bool, stoppedDaemon);
    QTemporaryDir folder;
    const AccessibilityBus accessibility;
    std::optional<SilentBus> silent;
    std::optional<RealtimeKitBus> bus;
    if (stoppedDaemon)
        bus.emplace();
    else
        silent.emplace(folder.filePath(QStringLiteral("bus")).toStdString());
    std::vector<std::string> environment = accessibility.ClientEnvironment();
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + (bus ? bus->Address() : silent->Address()));
    TrainerSession trainer(TSIFMIG_EXECUTABLE, environment);
    if (bus)
        bus->PauseBus(true);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowings(1), kLongWait));
    QTest::qWait(kDuration + 300);
    trainer.GetScreen().SendDeleteWindow(trainer.MainWindow());
    const auto asked = SteadyClock::now();
    const std::optional<int> exitCode = trainer.Trainer().WaitForExit(10s);
    const double after = Milliseconds(SteadyClock::now() - asked);
    qInfo("the process ended %.0f ms after the close request", after);
    QCOMPARE(exitCode, std::optional<int>(0));
    QVERIFY2(after < 1000, qPrintable(QStringLiteral("ended %1 ms after").arg(after)));
}

QTEST_GUILESS_MAIN(RealtimeTest)
#include "tst_realtime.moc"

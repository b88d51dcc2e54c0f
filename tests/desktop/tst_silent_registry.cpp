// The trainer started while the accessibility registry does not answer (stopped with SIGSTOP, as
// a hung or swapped-out one is), on an X server and an accessibility bus of its own: the window
// is painted and answers, tasks run, the window closes and the process ends; once the registry
// answers again a screen reader finds the trainer, without a restart.
#include "accessibility_bus.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include <QTest>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

namespace {

// The registry slow at every answer: stopped most of the time, let go on for a moment in every
// period, as a registry on a machine that swaps is.
class SlowRegistry {
public:
    SlowRegistry(pid_t registry, std::chrono::milliseconds stopped)
        : thread_([this, registry, stopped] {
              while (!done_) {
                  kill(registry, SIGSTOP);
                  std::this_thread::sleep_for(stopped);
                  kill(registry, SIGCONT);
                  std::this_thread::sleep_for(5ms);
              }
          })
    {
    }
    ~SlowRegistry()
    {
        done_ = true;
        thread_.join();
    }
    SlowRegistry(const SlowRegistry&) = delete;
    SlowRegistry& operator=(const SlowRegistry&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

enum class Registry { kComesBack, kStoppedForGood, kSlow };

const QString kEntryName = QStringLiteral("Введите увиденное число");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");

} // namespace

Q_DECLARE_METATYPE(Registry)

class SilentRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void trainerStartsWhileTheRegistryIsSilent_data();
    void trainerStartsWhileTheRegistryIsSilent();
};

void SilentRegistryTest::trainerStartsWhileTheRegistryIsSilent_data()
{
    QTest::addColumn<Registry>("registry");
    QTest::newRow("stopped, then let go on") << Registry::kComesBack;
    QTest::newRow("stopped for good") << Registry::kStoppedForGood;
    QTest::newRow("slow at every answer") << Registry::kSlow;
}

// The registry stopped before the trainer starts, or slow at every answer: pings are answered
// from the first and a task of three showings runs. Let go on, the registry answers what it was
// asked, and the trainer's entry is then on the bus and takes a screen reader's edit; a slow
// registry lets it in too. Stopped for good, the window closes on request and the process ends
// within a second.
void SilentRegistryTest::trainerStartsWhileTheRegistryIsSilent()
{
    QFETCH(Registry, registry);
    AccessibilityBus bus;
    std::optional<SlowRegistry> slow;
    if (registry == Registry::kSlow) {
        const pid_t pid = bus.RegistryPid();
        QVERIFY(pid > 0);
        slow.emplace(pid, 150ms);
    } else {
        QVERIFY(bus.StopRegistry());
    }
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    const std::optional<double> slowest = trainer.SlowestPing(2s);
    QVERIFY2(slowest, "a ping went unanswered for a second while the registry was silent");
    qInfo("slowest answer to a ping while the registry was silent: %.1f ms", *slowest);
    trainer.TypeIntoSpinEdit("SpinEdit2", 3);
    trainer.TypeIntoSpinEdit("SpinEdit3", 100);
    const std::vector<StateChange> task = trainer.RunTask(3, 100, kPollPause);
    QCOMPARE(CountEntries(task, kDrawn), 3);
    if (registry == Registry::kStoppedForGood) {
        const auto asked = SteadyClock::now();
        trainer.GetScreen().SendDeleteWindow(trainer.MainWindow());
        const std::optional<int> exitCode = trainer.Trainer().WaitForExit(10s);
        const double after = Milliseconds(SteadyClock::now() - asked);
        qInfo("ended %.0f ms after the close request", after);
        QCOMPARE(exitCode, std::optional<int>(0));
        QVERIFY2(after < 1000, qPrintable(QStringLiteral("ended after %1 ms").arg(after)));
        return;
    }
    bus.ContinueRegistry();
    const auto continued = SteadyClock::now();
    const auto entry = bus.Find(kEntryName, kEditableText, 20s);
    QVERIFY2(entry, "the trainer did not reach the registry once it answered");
    qInfo("on the bus %.0f ms after the registry was let go on, or was found slow",
          Milliseconds(SteadyClock::now() - continued));
    QVERIFY(bus.InsertText(*entry, 0, QStringLiteral("42")));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("42"), 5000);
}

QTEST_GUILESS_MAIN(SilentRegistryTest)
#include "tst_silent_registry.moc"

// The trainer on an X server of its own, driven by real input (xdotool, client messages) and
// read back from the screen: every showing reaches the display, input made while the number
// flashes waits until the task ends and then arrives in its order, and the window keeps
// answering the window manager meanwhile. Bounds on times are loose on purpose: precision is
// measured by the benchmark, not here.
#include "region_watcher.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include "core/task_number.h"
#include "platform/runtime/random.h"

#include <QTest>

#include <chrono>
#include <cstdlib>

namespace {

// A clock held at 12:34:56.000 UTC makes the trainer's random seed, and so its numbers, known.
// (A sanitized build must be told that the clock library may load before its run-time.)
std::vector<std::string> HeldClock()
{
    return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            "FAKETIME=2026-01-01 12:34:56", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "ASAN_OPTIONS=" + SanitizerOptions("verify_asan_link_order=0")};
}
constexpr SYSTEMTIME kHeldTime{2026, 1, 4, 1, 12, 34, 56, 0};

std::string FirstNumberAtHeldClock(int digits)
{
    RandSeed = SeedFromTimeOfDay(kHeldTime);
    return TaskNumberText(NextRandomState(), digits);
}

// When the n-th showing (from 1) ended.
SteadyClock::time_point EndOfShowing(const std::vector<StateChange>& changes, int n)
{
    int seen = 0;
    for (size_t i = 1; i < changes.size(); ++i)
        if (changes[i].state == kDrawn && ++seen == n && i + 1 < changes.size())
            return changes[i + 1].time;
    return SteadyClock::time_point::max();
}

// The trainer with its settings typed into the spin boxes.
std::unique_ptr<TrainerSession> StartTrainer(int shows, int duration, int digits = 1,
                                             const std::vector<std::string>& environment = {})
{
    auto session = std::make_unique<TrainerSession>(TSIFMIG_EXECUTABLE, environment);
    if (digits != 1)
        session->TypeIntoSpinEdit("SpinEdit1", digits);
    session->TypeIntoSpinEdit("SpinEdit2", shows);
    session->TypeIntoSpinEdit("SpinEdit3", duration);
    return session;
}

// The trainer with its settings typed in and its number's label watched, once "Новое задание"
// has been clicked.
struct FlashingTrainer {
    FlashingTrainer(int shows, int duration, int digits = 1,
                    const std::vector<std::string>& environment = {})
        : trainer(StartTrainer(shows, duration, digits, environment)),
          number(trainer->Display(), trainer->OnScreen("Label9"), BlankOrDrawn, kPollPause)
    {
        trainer->ClickOn("Button1");
    }

    bool WaitForFirstShowing() const { return number.WaitUntil(HasShowingsStarted, kLongWait); }

    std::unique_ptr<TrainerSession> trainer;
    RegionWatcher number;
};

} // namespace

class ScreenTest : public QObject {
    Q_OBJECT

private slots:
    void everyShowingReachesTheScreen()
    {
        constexpr int kShows = 5;
        constexpr int kDuration = 100;
        FlashingTrainer flashing(kShows, kDuration);
        auto& number = flashing.number;
        QVERIFY(number.WaitUntil(HasShowings(kShows), kLongWait));
        // Nothing more comes after the task.
        QTest::qWait(3 * kDuration);
        const auto changes = number.Changes();
        QCOMPARE(CountEntries(changes, kDrawn), kShows);
        // The number is up for D and the pauses between showings are D long too.
        const auto shown = Periods(changes, kDrawn);
        const auto blank = Periods(changes, kBlank);
        QCOMPARE(blank.size(), size_t{kShows - 1});
        for (const auto& periods : {shown, blank})
            for (const auto period : periods) {
                const double ms = Milliseconds(period);
                QVERIFY2(ms >= kDuration / 2.0 && ms <= kDuration + 100.0,
                         qPrintable(QStringLiteral("a period of %1 ms").arg(ms)));
            }
    }

    void clickOnNewTaskDuringFlashingRunsAnotherTaskAfterIt()
    {
        constexpr int kShows = 5;
        constexpr int kDuration = 100;
        FlashingTrainer flashing(kShows, kDuration);
        auto& trainer = flashing.trainer;
        auto& number = flashing.number;
        QVERIFY(flashing.WaitForFirstShowing());
        trainer->ClickOn("Button1");
        const auto clicked = SteadyClock::now();
        QVERIFY(number.WaitUntil(HasShowings(2 * kShows), kLongWait));
        QTest::qWait(3 * kDuration);

        const auto changes = number.Changes();
        QVERIFY2(clicked < EndOfShowing(changes, kShows), "the second click came too late");
        QCOMPARE(CountEntries(changes, kDrawn), 2 * kShows);
        // The second task starts after the first one's last pause, not inside it.
        const auto between = Periods(changes, kBlank).at(kShows - 1);
        QVERIFY2(Milliseconds(between) >= kDuration / 2.0,
                 qPrintable(QStringLiteral("%1 ms between tasks").arg(Milliseconds(between))));
    }

    void keysAndCheckDuringFlashingArriveInOrderAfterTheTask()
    {
        constexpr int kDigits = 6;
        constexpr int kShows = 5;
        constexpr int kDuration = 500;
        const std::string answer = FirstNumberAtHeldClock(kDigits);
        FlashingTrainer flashing(kShows, kDuration, kDigits, HeldClock());
        auto& trainer = flashing.trainer;
        auto& number = flashing.number;
        QVERIFY(flashing.WaitForFirstShowing());
        RegionWatcher verdict(trainer->Display(), trainer->OnScreen("Label7"), VerdictShown,
                              kPollPause);
        // The focus is still on "Новое задание": only once the task ends is it in the entry.
        trainer->Type(answer);
        trainer->ClickOn("Button5");
        const auto inputDone = SteadyClock::now();
        QVERIFY(number.WaitUntil(HasShowings(kShows), kLongWait));
        QVERIFY(verdict.WaitUntil(
            [](const auto& changes) { return changes.back().state != kNoVerdict; }, kLongWait));
        QTest::qWait(200);

        const auto numberChanges = number.Changes();
        const auto verdictChanges = verdict.Changes();
        QVERIFY2(inputDone < EndOfShowing(numberChanges, kShows), "the input came too late");
        // Right: the typed digits reached the entry, and before the click on "Проверить".
        QCOMPARE(verdictChanges.back().state, RegionState{kCorrect});
        QCOMPARE(verdictChanges.size(), size_t{2});
        QVERIFY(verdictChanges.back().time > numberChanges.back().time);
        QCOMPARE(CountEntries(numberChanges, kDrawn), kShows);
    }

    void closeRequestDuringFlashingEndsTheProgramAfterTheTask()
    {
        constexpr int kShows = 5;
        constexpr int kDuration = 300;
        FlashingTrainer flashing(kShows, kDuration);
        auto& trainer = flashing.trainer;
        auto& number = flashing.number;
        QVERIFY(flashing.WaitForFirstShowing());
        trainer->GetScreen().SendDeleteWindow(trainer->MainWindow());
        const auto requested = SteadyClock::now();
        const auto exitCode = trainer->Trainer().WaitForExit(kLongWait);
        const auto ended = SteadyClock::now();

        QVERIFY(exitCode.has_value());
        QCOMPARE(*exitCode, 0);
        number.Stop();
        const auto changes = number.Changes();
        // Every showing was seen, the last one ended before the program did.
        QVERIFY2(requested < EndOfShowing(changes, 1), "the close request came too late");
        QCOMPARE(CountEntries(changes, kDrawn), kShows);
        QVERIFY(EndOfShowing(changes, kShows) < ended);
    }

    void windowAnswersPingsDuringFlashing()
    {
        constexpr int kShows = 5;
        constexpr int kDuration = 500;
        FlashingTrainer flashing(kShows, kDuration);
        auto& trainer = flashing.trainer;
        auto& number = flashing.number;
        QVERIFY(flashing.WaitForFirstShowing());
        Screen& screen = trainer->GetScreen();
        constexpr std::uint32_t kSerial = 4242;
        screen.SendPing(trainer->MainWindow(), kSerial);
        QVERIFY(screen.WaitForPingReply(trainer->MainWindow(), kSerial, kLongWait));
        const auto answered = SteadyClock::now();
        QVERIFY(number.WaitUntil(HasShowings(kShows), kLongWait));
        QVERIFY2(answered < EndOfShowing(number.Changes(), kShows - 1),
                 "the ping was answered only after the task");
    }
};

QTEST_GUILESS_MAIN(ScreenTest)
#include "tst_screen.moc"

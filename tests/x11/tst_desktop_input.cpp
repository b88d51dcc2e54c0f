// The trainer on an X server of its own, under a window manager where the focus must move to
// another program: input held during a task is handled as soon as the task ends, settings typed
// meanwhile are brought into range, nothing runs after the main window closed, a minimised
// window is shown again. And what it does when the display goes away or was never there.
#include "desktop_peers.h"
#include "region_watcher.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include "src/Unit1.h"

#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// The middle of a control of the main window, in the window.
QPoint MiddleOf(const char* control)
{
    for (const auto& described : TForm1::Description.controls)
        if (std::strcmp(NameOf(described), control) == 0) {
            const Bounds bounds = BoundsOf(described);
            return {bounds.left + bounds.width / 2, bounds.top + bounds.height / 2};
        }
    return {};
}

// The trainer under openbox with its settings typed in, and another program's window
// (xmessage) beside it, which a click gives the focus.
class Desktop {
public:
    Desktop(int shows, int duration) : trainer_(TSIFMIG_EXECUTABLE, {}, DisplayPath::kOpenbox)
    {
        trainer_.TypeIntoSpinEdit("SpinEdit2", shows);
        trainer_.TypeIntoSpinEdit("SpinEdit3", duration);
        // Right of the main window, so that it covers none of it.
        const ScreenRect button = trainer_.OnScreen("Button2");
        otherX_ = button.x + button.width + 60;
        otherY_ = button.y + 20;
        otherProgram_.emplace(std::vector<std::string>{"xmessage", "-geometry",
                                                       "300x120+" + std::to_string(otherX_ - 20) +
                                                           '+' + std::to_string(otherY_ - 20),
                                                       "Другая программа"},
                              std::vector<std::string>{"DISPLAY=" + trainer_.Display()});
        QTest::qWait(500);
    }

    TrainerSession& Trainer() { return trainer_; }
    ScreenRect OnScreen(const char* control) { return trainer_.OnScreen(control); }

    void ClickAt(int x, int y)
    {
        trainer_.Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
    void ClickOn(const char* control) { trainer_.ClickOn(control); }
    void GiveFocusToOtherProgram() { ClickAt(otherX_, otherY_); }

    // Whether a window of the trainer with that title is on the screen.
    bool WindowShown(const char* title)
    {
        return trainer_.Xdotool({"search", "--all", "--onlyvisible", "--pid",
                                 std::to_string(trainer_.Trainer().Pid()), "--name",
                                 std::string("^") + title + '$'}) == 0;
    }

private:
    TrainerSession trainer_;
    std::optional<ChildProcess> otherProgram_;
    int otherX_ = 0;
    int otherY_ = 0;
};

struct Outcome {
    int exitCode = -1;
    QString errors;
};

// Runs the trainer to its end with the environment changed as given (an empty value unsets).
Outcome RunTrainer(const QList<QPair<QString, QString>>& changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : changes)
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    QProcess trainer;
    trainer.setProcessEnvironment(environment);
    trainer.start(QStringLiteral(TSIFMIG_EXECUTABLE), {});
    if (!trainer.waitForFinished(60000))
        return {};
    return {trainer.exitStatus() == QProcess::NormalExit ? trainer.exitCode() : 128,
            QString::fromLocal8Bit(trainer.readAllStandardError())};
}

} // namespace

class DesktopInputTest : public QObject {
    Q_OBJECT

private slots:
    void heldCheckIsHandledWhenTheTaskEnds();
    void settingsTypedDuringATaskAreInRangeAfterIt();
    void nothingRunsAfterExitDuringATask();
    void minimisedRulesWindowIsShownAgain();
    void lostServerEndsWithErrorStatus_data();
    void lostServerEndsWithErrorStatus();
    void noDisplayIsOneLineAndStatus1_data();
    void noDisplayIsOneLineAndStatus1();
};

// "Проверить" clicked during a task, then another program's window: the verdict comes when
// the task ends, though the trainer's window is no longer active and nothing else happens.
void DesktopInputTest::heldCheckIsHandledWhenTheTaskEnds()
{
    constexpr int kShows = 3;
    constexpr int kDuration = 400;
    Desktop desktop(kShows, kDuration);
    TrainerSession& trainer = desktop.Trainer();
    RegionWatcher number(trainer.Display(), desktop.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    RegionWatcher verdict(trainer.Display(), desktop.OnScreen("Label7"), VerdictShown, kPollPause);
    desktop.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    desktop.ClickOn("Button5");
    desktop.GiveFocusToOtherProgram();
    QVERIFY(number.WaitUntil(HasShowings(kShows), kLongWait));
    const auto lastHidden = number.Changes().back().time;
    QVERIFY2(
        verdict.WaitUntil([](const auto& changes) { return changes.back().state == kWrong; }, 5s),
        "no verdict within 5 s of the task's end");
    const double after = Milliseconds(verdict.Changes().back().time - lastHidden);
    // The task ends one pause of D after the number was last hidden.
    QVERIFY2(after < kDuration + 1000,
             qPrintable(QStringLiteral("verdict %1 ms after").arg(after)));
}

// In a task's last showing: a click on "Кол-во показов", 28545 typed into it, "Новое задание",
// and another program's window. The second task runs with 5 showings, the most there are.
void DesktopInputTest::settingsTypedDuringATaskAreInRangeAfterIt()
{
    constexpr int kShows = 2;
    constexpr int kDuration = 400;
    Desktop desktop(kShows, kDuration);
    TrainerSession& trainer = desktop.Trainer();
    RegionWatcher number(trainer.Display(), desktop.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    desktop.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    const ScreenRect box = desktop.OnScreen("SpinEdit2");
    desktop.ClickAt(box.x + 8, box.y + box.height / 2);
    trainer.Xdotool({"key", "ctrl+a", "type", "28545"});
    desktop.ClickOn("Button1");
    desktop.GiveFocusToOtherProgram();
    constexpr int kAll = kShows + 5;
    QVERIFY(number.WaitUntil(HasShowings(kAll), kLongWait));
    // A sixth showing of the second task would have begun by now.
    QTest::qWait(3 * kDuration);
    QCOMPARE(CountEntries(number.Changes(), kDrawn), kAll);
}

// "Выход" and then "Новое задание" clicked during a task: the program ends when the task does
// and runs no second task.
void DesktopInputTest::nothingRunsAfterExitDuringATask()
{
    constexpr int kShows = 3;
    constexpr int kDuration = 900;
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", kDuration);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    trainer.ClickOn("Button4");
    trainer.ClickOn("Button1");
    const auto exitCode = trainer.Trainer().WaitForExit(kLongWait);
    const auto ended = SteadyClock::now();
    QCOMPARE(exitCode, std::optional<int>(0));
    number.Stop();
    const auto changes = number.Changes();
    QCOMPARE(CountEntries(changes, kDrawn), kShows);
    // One pause of D after the last showing, and no task of 2 × 3 × D behind it.
    const double after = Milliseconds(ended - changes.back().time);
    QVERIFY2(after < kDuration + 2000, qPrintable(QStringLiteral("ended %1 ms after").arg(after)));
}

void DesktopInputTest::minimisedRulesWindowIsShownAgain()
{
    Desktop desktop(1, 20);
    TrainerSession& trainer = desktop.Trainer();
    desktop.ClickOn("Button3");
    QTRY_VERIFY_WITH_TIMEOUT(desktop.WindowShown("Правила"), 10000);
    // The window manager minimises a window only once it has taken it in.
    const auto minimised = [&] {
        trainer.Xdotool({"search", "--onlyvisible", "--name", "^Правила$", "windowminimize"});
        return !desktop.WindowShown("Правила");
    };
    QTRY_VERIFY_WITH_TIMEOUT(minimised(), 10000);
    // A moment for the trainer to learn of it from the window manager, as a user takes one.
    QTest::qWait(500);
    desktop.ClickOn("Button3");
    QTRY_VERIFY_WITH_TIMEOUT(desktop.WindowShown("Правила"), 5000);
}

void DesktopInputTest::lostServerEndsWithErrorStatus_data()
{
    QTest::addColumn<bool>("duringTask");
    QTest::addColumn<bool>("writeFailsFirst");

    QTest::newRow("idle") << false << false;
    QTest::newRow("during a task") << true << false;
    // The server gone while the trainer writes: the write comes after the server's end and
    // before the trainer has read that the connection ended, a moment any write may fall in,
    // which a relay holds open here.
    QTest::newRow("during a task, a write failing first") << true << true;
}

// The X server killed under the trainer. Qt ends the process with status 1 from inside the
// loop; a crash afterwards would give a signal's status, or a sanitizer's report and an abort,
// and a write to the gone server the status of SIGPIPE.
// (What the process held when Qt ended it is not freed, so leaks are not looked for.)
void DesktopInputTest::lostServerEndsWithErrorStatus()
{
    QFETCH(bool, duringTask);
    QFETCH(bool, writeFailsFirst);
    std::optional<XvfbServer> server(std::in_place);
    const std::string display = server->Display();
    std::optional<DisplayRelay> relay;
    if (writeFailsFirst)
        relay.emplace(display);
    auto environment = TrainerEnvironment(relay ? relay->Display() : display);
    environment.push_back("ASAN_OPTIONS=" + SanitizerOptions("abort_on_error=1:detect_leaks=0"));
    ChildProcess trainer({TSIFMIG_EXECUTABLE}, environment);
    {
        Screen screen(display);
        const xcb_window_t main =
            screen.WaitForWindow(trainer.Pid(), TForm1::Description.caption, kLongWait);
        QVERIFY(main);
        if (duringTask) {
            const ScreenRect area = screen.ClientArea(main);
            // One showing of 300 ms.
            const QPoint button = MiddleOf("Button1");
            screen.Click(area.x + button.x(), area.y + button.y());
            if (relay)
                relay->RefuseRequests();
            else
                QTest::qWait(100);
        }
    }
    std::optional<int> exitCode;
    // The click and the task's showing have the trainer write, while its connection has not
    // ended for reading.
    if (relay)
        exitCode = trainer.WaitForExit(2s);
    server.reset();
    if (!exitCode)
        exitCode = trainer.WaitForExit(kLongWait);
    QVERIFY(exitCode);
    QCOMPARE(*exitCode, 1);
}

void DesktopInputTest::noDisplayIsOneLineAndStatus1_data()
{
    QTest::addColumn<QString>("display");

    QTest::newRow("DISPLAY not set") << QString();
    // Far above the numbers the servers of parallel tests take.
    QTest::newRow("no server there") << QStringLiteral(":65000");
}

void DesktopInputTest::noDisplayIsOneLineAndStatus1()
{
    QFETCH(QString, display);
    const Outcome outcome = RunTrainer(
        {{"DISPLAY", display},
         {"WAYLAND_DISPLAY", {}},
         {"QT_QPA_PLATFORM", {}},
         {"ASAN_OPTIONS", QString::fromStdString(SanitizerOptions("abort_on_error=1"))}});
    QCOMPARE(outcome.exitCode, 1);
    const QStringList lines = outcome.errors.trimmed().split(u'\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().contains(QStringLiteral("no display to show the windows on")),
             qPrintable(outcome.errors));
}

QTEST_GUILESS_MAIN(DesktopInputTest)
#include "tst_desktop_input.moc"

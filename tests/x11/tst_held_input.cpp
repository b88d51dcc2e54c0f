// What reaches the trainer by ways other than its own mouse and keys, on an X server of its
// own, from programs of the test's: drops from drag sources that answer, late or never, a
// screen reader's edit through a real accessibility bus, pastes from clipboard owners that
// never answer or drip their text, a context menu while the owner is silent, a program that
// asks for the trainer's own clipboard without pause; and a key held down on a button.
#include "accessibility_bus.h"
#include "desktop_peers.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include "platform/forms/clipboard.h"

#include <QCoreApplication>
#include <QTest>

#include <future>
#include <thread>

namespace {

// The duration of each of the changes: how long the number was shown or hidden.
std::vector<double> Lengths(const std::vector<StateChange>& changes)
{
    std::vector<double> lengths;
    for (size_t i = 2; i < changes.size(); ++i)
        lengths.push_back(Milliseconds(changes[i].time - changes[i - 1].time));
    return lengths;
}

QByteArray Listed(const std::vector<double>& lengths)
{
    QByteArray list;
    for (const double length : lengths)
        list += QByteArray::number(length, 'f', 0) + ' ';
    return list;
}

#define VERIFY_PINGS_ANSWERED(trainer, duration, what)                                             \
    do {                                                                                           \
        const std::optional<double> slowest = (trainer).SlowestPing(duration);                     \
        QVERIFY2(slowest, "a ping went unanswered for a second " what);                            \
        qInfo("slowest answer to a ping " what ": %.1f ms", *slowest);                             \
    } while (false)

// When the number was first drawn after `from`, in ms from it; nothing before the timeout.
std::optional<double> TaskStarted(RegionWatcher& number, SteadyClock::time_point from,
                                  std::chrono::milliseconds timeout)
{
    if (!number.WaitUntil(HasShowingsStarted, timeout))
        return std::nullopt;
    for (const StateChange& change : number.Changes())
        if (change.state == kDrawn)
            return Milliseconds(change.time - from);
    return std::nullopt;
}

} // namespace

class HeldInputTest : public QObject {
    Q_OBJECT

private slots:
    void dropDuringATaskWaitsForItsEnd();
    void screenReaderEditDuringATaskWaitsForItsEnd();
    void pasteFromASilentOwnerKeepsTheWindowAnswering();
    void keysTypedWhileAPasteWaitsComeAfterIt();
    void clickAndEditWhileAPasteWaitsKeepTheirOrder();
    void heldSpaceStartsATaskAtItsRelease();
    void pasteFromADrippingOwnerEnds_data();
    void pasteFromADrippingOwnerEnds();
    void dropFromASilentSourceKeepsTheWindowAnswering_data();
    void dropFromASilentSourceKeepsTheWindowAnswering();
    void dropFromALateSourceIsNotLost();
    void contextMenuWithASilentOwnerKeepsTheWindowAnswering_data();
    void contextMenuWithASilentOwnerKeepsTheWindowAnswering();
    void requestsForTheOwnClipboardWaitForTheTasksEnd();
};

// "5000" dropped at the start of the duration box ("300") in the middle of a task: the task
// keeps its showings of 300 ms, and the next one takes "5000300", brought into range as 900.
void HeldInputTest::dropDuringATaskWaitsForItsEnd()
{
    constexpr int kShows = 2;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, DisplayPath::kOpenbox);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const ScreenRect box = trainer.OnScreen("SpinEdit3");
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    QCOMPARE(DropText(trainer.Display(), box.x + 2, box.y + box.height / 2, "5000", 10s),
             DropOutcome::kTaken);
    QVERIFY(number.WaitUntil(HasShowings(kShows), 10s));
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowings(2 * kShows), 20s));
    const auto lengths = Lengths(number.Changes());
    qInfo("shown and hidden for (ms): %s", Listed(lengths).constData());
    for (size_t i = 0; i < lengths.size(); ++i) {
        const bool secondTask = i >= size_t{2} * kShows;
        const double expected = secondTask ? 900 : 300;
        // The gap between the two tasks is the test's, not the trainer's.
        if (i == 2 * kShows - 1)
            continue;
        QVERIFY2(lengths[i] > expected - 100 && lengths[i] < expected + 300, Listed(lengths));
    }
}

// A screen reader inserts "3000" at the start of the duration box during a task: the task keeps
// its showings of 300 ms, and the box holds "3000300" when it has ended.
void HeldInputTest::screenReaderEditDuringATaskWaitsForItsEnd()
{
    constexpr int kShows = 3;
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const auto box = bus.Find(QStringLiteral("Длительность показа (мс)"),
                              QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(box);
    QCOMPARE(bus.Text(*box), QStringLiteral("300"));
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    QVERIFY(bus.InsertText(*box, 0, QStringLiteral("3000")));
    QVERIFY(number.WaitUntil(HasShowings(kShows), 10s));
    const auto lengths = Lengths(number.Changes());
    qInfo("shown and hidden for (ms): %s", Listed(lengths).constData());
    for (const double length : lengths)
        QVERIFY2(length > 200 && length < 600, Listed(lengths));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*box), QStringLiteral("3000300"), 5000);
}

// Ctrl+V in the answer entry while another program owns the clipboard and never answers: the
// window answers the window manager's pings meanwhile, and again once the paste gave up.
void HeldInputTest::pasteFromASilentOwnerKeepsTheWindowAnswering()
{
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    const SilentClipboardOwner owner(trainer.Display());
    trainer.ClickOn("Edit1");
    Screen& screen = trainer.GetScreen();
    trainer.Xdotool({"key", "ctrl+v"});
    std::uint32_t serial = 1;
    for (const auto after : {100ms, 1000ms, 3000ms}) {
        std::this_thread::sleep_for(after);
        screen.SendPing(trainer.MainWindow(), serial);
        const auto sent = SteadyClock::now();
        QVERIFY2(
            screen.WaitForPingReply(trainer.MainWindow(), serial, 1s),
            qPrintable(
                QStringLiteral("no answer to the ping %1 ms after the paste").arg(after.count())));
        qInfo("ping %lld ms after the paste answered in %.1f ms",
              static_cast<long long>(after.count()), Milliseconds(SteadyClock::now() - sent));
        ++serial;
    }
}

// Ctrl+V into the answer entry from an owner that answers only after 700 ms, and "3" typed
// right after it: the entry holds the pasted text, then the key's.
void HeldInputTest::keysTypedWhileAPasteWaitsComeAfterIt()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    const ClipboardOwner owner(trainer.Display(), "12", ClipboardOwner::Way::kWhole, 700ms);
    trainer.ClickOn("Edit1");
    trainer.Xdotool({"key", "ctrl+v", "type", "3"});
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(entry);
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("123"), 5000);
}

// Ctrl+V into the answer entry from an owner that answers only after a second, then a click on
// "Новое задание" and a screen reader's "4" inserted into the entry: after the paste the task
// clears the entry, and the "4" comes after it.
void HeldInputTest::clickAndEditWhileAPasteWaitsKeepTheirOrder()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit3", 100);
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(entry);
    const ClipboardOwner owner(trainer.Display(), "12", ClipboardOwner::Way::kWhole, 1000ms);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Edit1");
    trainer.Xdotool({"key", "ctrl+v"});
    trainer.ClickOn("Button1");
    QVERIFY(bus.InsertText(*entry, 0, QStringLiteral("4")));
    QVERIFY(number.WaitUntil(HasShowings(1), 10s));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("4"), 5000);
}

// Space held down on "Новое задание" for 1.5 s, long enough for the key to repeat: the task
// starts when the key is released, and only one task runs.
void HeldInputTest::heldSpaceStartsATaskAtItsRelease()
{
    TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, DisplayPath::kOpenbox);
    trainer.TypeIntoSpinEdit("SpinEdit3", 100);
    // The focus back on the button, where the window opened with it.
    trainer.Xdotool({"key", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab",
                     "shift+Tab", "shift+Tab"});
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.Xdotool({"keydown", "space"});
    const auto pressed = SteadyClock::now();
    std::this_thread::sleep_for(1500ms);
    trainer.Xdotool({"keyup", "space"});
    QVERIFY(number.WaitUntil(HasShowingsStarted, 10s));
    std::this_thread::sleep_for(1500ms);
    const auto changes = number.Changes();
    QCOMPARE(CountEntries(changes, kDrawn), 1);
    const auto started =
        std::find_if(changes.begin(), changes.end(),
                     [](const StateChange& change) { return change.state == kDrawn; });
    qInfo("the task started %.0f ms after Space went down, held for 1500 ms",
          Milliseconds(started->time - pressed));
    QVERIFY2(started->time - pressed > 1400ms,
             qPrintable(QStringLiteral("the task started %1 ms into the hold")
                            .arg(Milliseconds(started->time - pressed))));
}

void HeldInputTest::pasteFromADrippingOwnerEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("at its deadline") << "deadline";
    QTest::newRow("by Esc") << "Esc";
    QTest::newRow("by a close request") << "close";
}

// Ctrl+V from an owner that sends a byte every 1.7 s, each within the patience for the next
// answer: the paste ends at its deadline, at once on Esc, or on a close request, which then
// closes the window; the window answers pings throughout, and a click made meanwhile runs when
// the paste has ended.
void HeldInputTest::pasteFromADrippingOwnerEnds()
{
    QFETCH(QString, how);
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit3", 100);
    const ClipboardOwner owner(trainer.Display(), std::string(100, '7'),
                               ClipboardOwner::Way::kIncrements, 1700ms, 1);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Edit1");
    trainer.Xdotool({"key", "ctrl+v"});
    const auto pasted = SteadyClock::now();
    VERIFY_PINGS_ANSWERED(trainer, 1000ms, "during the paste");
    const auto acted = SteadyClock::now();
    if (how == QLatin1String("Esc")) {
        trainer.Xdotool({"key", "Escape"});
    } else if (how == QLatin1String("close")) {
        trainer.GetScreen().SendDeleteWindow(trainer.MainWindow());
        const auto exitCode = trainer.Trainer().WaitForExit(10s);
        const double after = Milliseconds(SteadyClock::now() - acted);
        qInfo("closed %.0f ms after the request", after);
        QCOMPARE(exitCode, std::optional<int>(0));
        QVERIFY2(after < 1000, qPrintable(QStringLiteral("closed after %1 ms").arg(after)));
        return;
    }
    const auto clicked = SteadyClock::now();
    trainer.ClickOn("Button1");
    VERIFY_PINGS_ANSWERED(trainer, 1000ms, "after the click");
    const std::optional<double> started = TaskStarted(number, clicked, 15s);
    QVERIFY2(started, "no task within 15 s of the click");
    qInfo("the click ran %.0f ms after it was made, %.0f ms after the paste began", *started,
          *started + Milliseconds(clicked - pasted));
    if (how == QLatin1String("Esc"))
        QVERIFY2(*started < 1000, qPrintable(QString::number(*started)));
    else
        QVERIFY2(*started + Milliseconds(clicked - pasted) <
                     double(kClipboardDeadline.count()) + 1500,
                 qPrintable(QString::number(*started)));
}

void HeldInputTest::dropFromASilentSourceKeepsTheWindowAnswering_data()
{
    QTest::addColumn<bool>("duringTask");
    QTest::newRow("during a task") << true;
    QTest::newRow("outside a task") << false;
}

// A drop on the duration box from a drag source that never answers for its text: the window
// answers pings throughout, a task under way keeps its showings, and a click made after the
// drop runs once the wait for the text has ended.
void HeldInputTest::dropFromASilentSourceKeepsTheWindowAnswering()
{
    QFETCH(bool, duringTask);
    constexpr int kShows = 3;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, {}, DisplayPath::kOpenbox);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const ScreenRect box = trainer.OnScreen("SpinEdit3");
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    if (duringTask) {
        trainer.ClickOn("Button1");
        QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    }
    const auto dropped = SteadyClock::now();
    SteadyClock::time_point givenUp;
    auto drop = std::async(std::launch::async, [&] {
        const DropOutcome outcome = DropText(trainer.Display(), box.x + 2, box.y + box.height / 2,
                                             "5000", 20s, std::nullopt);
        givenUp = SteadyClock::now();
        return outcome;
    });
    if (!duringTask) {
        std::this_thread::sleep_for(300ms);
        trainer.ClickOn("Button1");
    }
    VERIFY_PINGS_ANSWERED(trainer, 3000ms, "after the drop");
    QCOMPARE(drop.get(), DropOutcome::kRefused);
    qInfo("the drag source was told %.0f ms after the drop that it was not taken",
          Milliseconds(givenUp - dropped));
    QVERIFY(number.WaitUntil(HasShowings(kShows), 10s));
    const auto lengths = Lengths(number.Changes());
    qInfo("shown and hidden for (ms): %s", Listed(lengths).constData());
    for (const double length : lengths)
        QVERIFY2(length > 200 && length < 600, Listed(lengths));
}

// "5000" dropped at the start of the duration box from a drag source that answers only after
// a second: the window answers pings meanwhile, and the box then holds "5000300".
void HeldInputTest::dropFromALateSourceIsNotLost()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const auto box = bus.Find(QStringLiteral("Длительность показа (мс)"),
                              QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(box);
    const ScreenRect onScreen = trainer.OnScreen("SpinEdit3");
    auto drop = std::async(std::launch::async, [&] {
        return DropText(trainer.Display(), onScreen.x + 2, onScreen.y + onScreen.height / 2, "5000",
                        20s, 1000ms);
    });
    VERIFY_PINGS_ANSWERED(trainer, 2000ms, "while the drag source is asked");
    QCOMPARE(drop.get(), DropOutcome::kTaken);
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*box), QStringLiteral("5000300"), 5000);
}

void HeldInputTest::contextMenuWithASilentOwnerKeepsTheWindowAnswering_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("entry") << "Edit1";
    QTest::newRow("spin box") << "SpinEdit3";
}

// A right click on an entry while another program owns the clipboard and never answers: the
// menu opens at once, and the window answers pings.
void HeldInputTest::contextMenuWithASilentOwnerKeepsTheWindowAnswering()
{
    QFETCH(QString, control);
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    const SilentClipboardOwner owner(trainer.Display());
    const ScreenRect rect = trainer.OnScreen(control.toLatin1().constData());
    trainer.Xdotool({"mousemove", std::to_string(rect.x + 8),
                     std::to_string(rect.y + rect.height / 2), "click", "3"});
    VERIFY_PINGS_ANSWERED(trainer, 1500ms, "with the menu open");
    trainer.Xdotool({"key", "Escape"});
    VERIFY_PINGS_ANSWERED(trainer, 300ms, "after the menu closed");
}

// The trainer owns a clipboard of a million digits, and another program asks for it again as
// soon as each answer has come: during a task of five showings of 100 ms no answer goes out,
// and the answers go on after it.
void HeldInputTest::requestsForTheOwnClipboardWaitForTheTasksEnd()
{
    constexpr int kShows = 5;
    constexpr int kDuration = 100;
    TrainerSession trainer(TSIFMIG_EXECUTABLE);
    trainer.TypeIntoSpinEdit("SpinEdit2", kShows);
    trainer.TypeIntoSpinEdit("SpinEdit3", kDuration);
    const std::string digits(1'000'000, '7');
    {
        const ClipboardOwner owner(trainer.Display(), digits, ClipboardOwner::Way::kWhole);
        trainer.ClickOn("Edit1");
        trainer.Xdotool({"key", "ctrl+v"});
        std::this_thread::sleep_for(1s);
        trainer.Xdotool({"key", "ctrl+a", "ctrl+c"});
    }
    ClipboardRequester requester(trainer.Display());
    QTRY_VERIFY_WITH_TIMEOUT(requester.LongestAnswer() == digits.size(), 10000);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowings(kShows), kLongWait));
    const auto changes = number.Changes();
    const auto firstShown = std::find_if(changes.begin(), changes.end(), [](const auto& change) {
                                return change.state == kDrawn;
                            })->time;
    const auto lastHidden = changes.back().time;
    const auto before = requester.Answers().size();
    QTRY_VERIFY_WITH_TIMEOUT(requester.Answers().size() > before + 2, 5000);
    const auto answers = requester.Answers();
    // One answer may have been on its way as the task began.
    const auto during = std::count_if(answers.begin(), answers.end(), [&](const auto& time) {
        return time > firstShown + 50ms && time < lastHidden;
    });
    const auto lengths = Lengths(changes);
    qInfo("%d answers during the task; shown and hidden for (ms): %s", int(during),
          Listed(lengths).constData());
    QCOMPARE(during, 0);
    for (const double length : lengths)
        QVERIFY2(length > kDuration / 2.0 && length < kDuration + 100, Listed(lengths));
}

int main(int argc, char** argv)
{
    // The accessibility bus's client is Qt's.
    QCoreApplication application(argc, argv);
    HeldInputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_held_input.moc"

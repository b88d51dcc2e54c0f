// What reaches the trainer by ways other than its own mouse and keys, on an X server of its
// own, from programs of the test's: a drop from a drag source, a screen reader's edit through
// a real accessibility bus, a paste from a clipboard owner that never answers; and a key held
// down on a button.
#include "accessibility_bus.h"
#include "desktop_peers.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include <QCoreApplication>
#include <QTest>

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

} // namespace

class HeldInputTest : public QObject {
    Q_OBJECT

private slots:
    void dropDuringATaskWaitsForItsEnd();
    void screenReaderEditDuringATaskWaitsForItsEnd();
    void pasteFromASilentOwnerKeepsTheWindowAnswering();
    void keysTypedWhileAPasteWaitsComeAfterIt();
    void heldSpaceStartsATaskAtItsRelease();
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
        const bool secondTask = i >= 2 * kShows;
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

int main(int argc, char** argv)
{
    // The accessibility bus's client is Qt's.
    QCoreApplication application(argc, argv);
    HeldInputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_held_input.moc"

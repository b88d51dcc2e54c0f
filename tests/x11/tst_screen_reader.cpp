// The trainer as a screen reader hears it, on an X server and an accessibility bus of its own:
// libatspi's caching client (tests/x11/screen_reader_client.py) reads the windows and every
// event, and orca itself speaks the spin box and the verdict into its debug log.
#include "accessibility_bus.h"
#include "desktop_peers.h"
#include "screen_checks.h"
#include "trainer_session.h"

#include "core/task_number.h"
#include "platform/runtime/random.h"

#include <QCoreApplication>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <tuple>

namespace {

// What the client wrote so far: its lines, split into their tab-separated fields.
QList<QStringList> Lines(const QString& path)
{
    QFile file(path);
    QList<QStringList> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).split(u'\t'));
    return lines;
}

// The first line from the given one on that begins with these fields.
qsizetype Find(const QList<QStringList>& lines, const QStringList& start, qsizetype from = 0)
{
    for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].mid(0, start.size()) == start)
            return i;
    return -1;
}

QByteArray Listed(const QList<QStringList>& lines)
{
    QByteArray listed;
    for (const QStringList& line : lines)
        listed += line.join(u" | ").toUtf8() + '\n';
    return listed;
}

// The caching client beside a trainer, once it has read the windows.
class Reader {
public:
    // With listenToKeys, the client listens to every key, as screen readers do.
    Reader(AccessibilityBus& bus, const QString& log, bool listenToKeys = false)
        : log_(log), client_({"/usr/bin/python3", TSIFMIG_SCREEN_READER_CLIENT, log.toStdString(),
                              listenToKeys ? "keys" : ""},
                             bus.ClientEnvironment())
    {
    }

    bool Ready() { return WaitFor({QStringLiteral("ready")}) >= 0; }
    // The index of the first line from the given one that begins with these fields, once
    // there is one; -1 after 10 s.
    qsizetype WaitFor(const QStringList& start, qsizetype from = 0)
    {
        const auto deadline = SteadyClock::now() + 10s;
        while (SteadyClock::now() < deadline) {
            if (const qsizetype at = Find(Lines(log_), start, from); at >= 0)
                return at;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    QList<QStringList> All() const { return Lines(log_); }

private:
    QString log_;
    ChildProcess client_;
};

// An object of the tree as the client wrote it: role and name, then states, value, relations and
// actions.
QStringList ObjectLine(const QList<QStringList>& lines, const QString& role, const QString& name)
{
    const qsizetype at = Find(lines, {QStringLiteral("object"), role, name});
    return at < 0 ? QStringList() : lines[at].mid(3);
}

// A clock held at 12:34:56.000 UTC makes the trainer's random seed, and so its numbers, known.
std::vector<std::string> HeldClock()
{
    return {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            "FAKETIME=2026-01-01 12:34:56", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "ASAN_OPTIONS=" + SanitizerOptions("verify_asan_link_order=0")};
}

std::string FirstNumberAtHeldClock(int digits)
{
    RandSeed = SeedFromTimeOfDay(SYSTEMTIME{2026, 1, 4, 1, 12, 34, 56, 0});
    return TaskNumberText(NextRandomState(), digits);
}

// A task whose number is known: the bus's client environment with the held clock, and six digits
// shown twice for 500 ms, time enough to type them during the task.
constexpr int kKnownDigits = 6;

std::vector<std::string> AtHeldClock(const AccessibilityBus& bus)
{
    std::vector<std::string> environment = bus.ClientEnvironment();
    for (const std::string& setting : HeldClock())
        environment.push_back(setting);
    return environment;
}

void SetForTheKnownTask(TrainerSession& trainer)
{
    trainer.TypeIntoSpinEdit("SpinEdit1", kKnownDigits);
    trainer.TypeIntoSpinEdit("SpinEdit2", 2);
    trainer.TypeIntoSpinEdit("SpinEdit3", 500);
}

bool VerdictGiven(RegionWatcher& verdict)
{
    return verdict.WaitUntil([](const auto& changes) { return changes.back().state != kNoVerdict; },
                             10s);
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

private slots:
    void windowReadsAsStockControls();
    void spinBoxTakesTheFocusAndSaysEachStep();
    void verdictsAndTheRevealedNumberReachTheReader();
    void editDuringATaskIsAnsweredAtOnce();
    void pressesEachGiveATask();
    void editsKeepThePasteBound();
    void malformedCallsAreRefused();
    void keysAndCheckDuringATaskKeepTheirOrder();
    void keysAndClickAtOnceKeepTheirOrder();
    void editAmongKeysAndCheckDuringATaskKeepsItsPlace_data();
    void editAmongKeysAndCheckDuringATaskKeepsItsPlace();
    void orcaSaysTheSpinBoxAndTheVerdict();

private:
    QTemporaryDir directory_;
};

// The spin box has its value, range, text and steps; each caption is the label for its control
// and the control is labelled by it; the entry is editable, the rules' text read-only.
void ScreenReaderTest::windowReadsAsStockControls()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    Reader reader(bus, directory_.filePath(QStringLiteral("tree")));
    QVERIFY(reader.Ready());
    const auto lines = reader.All();
    const QString caption = QStringLiteral("Кол-во знаков в числе");
    const QStringList spin = ObjectLine(lines, QStringLiteral("spin button"), caption);
    QVERIFY2(!spin.isEmpty(), Listed(lines));
    QVERIFY2(spin[0].split(u',').contains(QStringLiteral("focusable")), qPrintable(spin[0]));
    QVERIFY2(spin[0].split(u',').contains(QStringLiteral("editable")), qPrintable(spin[0]));
    QCOMPARE(spin[1], QStringLiteral("value=1/1..10"));
    QVERIFY2(spin[2].contains(QStringLiteral("labelled-by:label:") + caption), qPrintable(spin[2]));
    for (const char* action : {"Increase", "Decrease"})
        QVERIFY2(spin[3].split(u',').contains(QLatin1String(action)), qPrintable(spin[3]));
    const QStringList label = ObjectLine(lines, QStringLiteral("label"), caption);
    QVERIFY2(!label.isEmpty(), Listed(lines));
    QCOMPARE(label[2], QStringLiteral("label-for:spin button:") + caption);
    const QString answerCaption = QStringLiteral("Введите увиденное число");
    QCOMPARE(ObjectLine(lines, QStringLiteral("label"), answerCaption).value(2),
             QStringLiteral("label-for:text:") + answerCaption);
    const QStringList entry = ObjectLine(lines, QStringLiteral("text"), answerCaption);
    QVERIFY2(!entry.isEmpty(), Listed(lines));
    QVERIFY2(entry[0].split(u',').contains(QStringLiteral("editable")), qPrintable(entry[0]));
    QVERIFY2(entry[2].contains(QStringLiteral("labelled-by:label:") + answerCaption),
             qPrintable(entry[2]));
}

// Clicked into, the spin box itself has the focus; Up, the wheel and Down each tell the new value.
void ScreenReaderTest::spinBoxTakesTheFocusAndSaysEachStep()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    Reader reader(bus, directory_.filePath(QStringLiteral("steps")));
    QVERIFY(reader.Ready());
    const QString caption = QStringLiteral("Кол-во знаков в числе");
    const ScreenRect box = trainer.OnScreen("SpinEdit1");
    trainer.Xdotool({"mousemove", std::to_string(box.x + 8), std::to_string(box.y + box.height / 2),
                     "click", "1"});
    const qsizetype focus =
        reader.WaitFor({QStringLiteral("event"), QStringLiteral("object:state-changed:focused"),
                        QStringLiteral("1"), QString(), QStringLiteral("spin button"), caption});
    QVERIFY2(focus >= 0, Listed(reader.All()));
    qsizetype from = focus;
    // Up, the wheel turned up, Down.
    for (const auto& [keys, value] :
         std::initializer_list<std::pair<std::vector<std::string>, int>>{
             {{"key", "Up"}, 2}, {{"click", "4"}, 3}, {{"key", "Down"}, 2}}) {
        trainer.Xdotool(keys);
        from = reader.WaitFor(
            {QStringLiteral("event"), QStringLiteral("object:property-change:accessible-value")},
            from + 1);
        QVERIFY2(from >= 0, Listed(reader.All()));
        const QStringList line = reader.All()[from];
        QCOMPARE(line.value(4), QStringLiteral("spin button"));
        QCOMPARE(line.value(7), QStringLiteral("value=%1/1..10").arg(value));
    }
}

// "Верно!" before any task (the number and the entry both empty), then a wrong answer after a
// task: each verdict is a notification that appears with its name, and the number is announced
// and named once revealed, not before.
void ScreenReaderTest::verdictsAndTheRevealedNumberReachTheReader()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    Reader reader(bus, directory_.filePath(QStringLiteral("verdicts")));
    QVERIFY(reader.Ready());
    trainer.ClickOn("Button5");
    const QStringList shown = {QStringLiteral("event"),
                               QStringLiteral("object:state-changed:showing"), QStringLiteral("1"),
                               QString(), QStringLiteral("notification")};
    const qsizetype right = reader.WaitFor(shown + QStringList{QStringLiteral("Верно!")});
    QVERIFY2(right >= 0, Listed(reader.All()));

    trainer.TypeIntoSpinEdit("SpinEdit1", 6);
    trainer.TypeIntoSpinEdit("SpinEdit3", 20);
    trainer.RunTask(1, 20);
    trainer.ClickOn("Edit1");
    trainer.Type("x");
    const qsizetype asked = reader.All().size();
    trainer.ClickOn("Button5");
    const qsizetype wrong =
        reader.WaitFor(shown + QStringList{QStringLiteral("Не верно !")}, asked);
    QVERIFY2(wrong >= 0, Listed(reader.All()));
    const qsizetype announced =
        reader.WaitFor({QStringLiteral("event"), QStringLiteral("object:announcement")}, asked);
    QVERIFY2(announced >= 0, Listed(reader.All()));
    const QStringList announcement = reader.All()[announced];
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    QVERIFY2(number.match(announcement.value(3)).hasMatch(), Listed({announcement}));
    // The label the number was announced from is named by it, in the client's cache too.
    QCOMPARE(announcement.value(5), announcement.value(3));
    // Hidden at the task's end, the number's label was named by nothing: the last change of a
    // label's name before the answer left it empty.
    const auto lines = reader.All();
    QString lastName = QStringLiteral("none");
    for (qsizetype i = 0; i < asked; ++i)
        if (lines[i].value(1) == QLatin1String("object:property-change:accessible-name") &&
            lines[i].value(4) == QLatin1String("label"))
            lastName = lines[i].value(3);
    QCOMPARE(lastName, QString());
}

// A screen reader's edit, step and values during a task of 3 showings of 300 ms are answered within
// a fraction of a showing, and carried out once the task has ended.
void ScreenReaderTest::editDuringATaskIsAnsweredAtOnce()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit2", 3);
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    const auto digits = bus.Find(QStringLiteral("Кол-во знаков в числе"),
                                 QStringLiteral("org.a11y.atspi.Value"), 20s);
    const auto durations = bus.Find(QStringLiteral("Длительность показа (мс)"),
                                    QStringLiteral("org.a11y.atspi.Value"), 20s);
    QVERIFY(entry && digits && durations);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    const auto asked = SteadyClock::now();
    QVERIFY(bus.Call(*entry, QStringLiteral("org.a11y.atspi.EditableText"),
                     QStringLiteral("InsertText"), {0, QStringLiteral("42"), 2}, 5s));
    // Increase, then a value of the screen reader's, set as Qt's bridge takes it on the Value
    // interface and as a property.
    QVERIFY(bus.Call(*digits, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"),
                     {1}, 5s));
    const QVariantList value = {QStringLiteral("org.a11y.atspi.Value"),
                                QStringLiteral("CurrentValue"),
                                QVariant::fromValue(QDBusVariant(7.0))};
    QVERIFY(bus.Call(*digits, QStringLiteral("org.a11y.atspi.Value"),
                     QStringLiteral("SetCurrentValue"), value, 5s));
    QVERIFY(bus.Call(*durations, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("Set"), value, 5s));
    const double answered = Milliseconds(SteadyClock::now() - asked);
    qInfo("the calls were answered %.1f ms after they were made", answered);
    QVERIFY2(answered < 250, qPrintable(QString::number(answered)));
    // Nothing is carried out before the task's end.
    QCOMPARE(bus.Text(*entry), QString());
    QCOMPARE(bus.Text(*digits), QStringLiteral("1"));
    QCOMPARE(bus.Text(*durations), QStringLiteral("300"));
    QVERIFY(number.WaitUntil(HasShowings(3), 10s));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("42"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*digits), QStringLiteral("7"), 5000);
    // Within its range.
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*durations), QStringLiteral("20"), 5000);
}

// Five presses of "Новое задание" from a screen reader at once give five tasks, as five clicks
// do, each press answered at once.
void ScreenReaderTest::pressesEachGiveATask()
{
    constexpr int kPresses = 5;
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit3", 100);
    const auto button =
        bus.Find(QStringLiteral("Новое задание"), QStringLiteral("org.a11y.atspi.Action"), 20s);
    QVERIFY(button);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    for (int i = 0; i < kPresses; ++i)
        QVERIFY(bus.Call(*button, QStringLiteral("org.a11y.atspi.Action"),
                         QStringLiteral("DoAction"), {0}, 1s));
    QVERIFY2(number.WaitUntil(HasShowings(kPresses), 20s),
             qPrintable(QString::number(CountEntries(number.Changes(), kDrawn))));
    std::this_thread::sleep_for(1s);
    QCOMPARE(CountEntries(number.Changes(), kDrawn), kPresses);
}

// A screen reader's insertions, texts and pastes are held to the bound on pastes, and its paste
// is the entry's own, from the clipboard's owner: past the bound it is refused, answered at once,
// and the trainer's memory stays where it was.
void ScreenReaderTest::editsKeepThePasteBound()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(entry);
    const QString editable = QStringLiteral("org.a11y.atspi.EditableText");
    const auto call = [&](const char* member, const QVariantList& arguments) {
        const auto asked = SteadyClock::now();
        const bool answered = bus.Call(*entry, editable, QLatin1String(member), arguments, 5s);
        return answered && SteadyClock::now() - asked < 500ms;
    };
    // A length beyond the text inserts the text, not 20 million characters.
    QVERIFY(call("InsertText", {0, QStringLiteral("12"), 20'000'000}));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("12"), 5000);
    const QString tooLong(1'200'000, u'7');
    QVERIFY(call("InsertText", {0, tooLong, int(tooLong.size())}));
    QVERIFY(call("SetTextContents", {tooLong}));
    {
        const ClipboardOwner owner(trainer.Display(), "345", ClipboardOwner::Way::kWhole);
        QVERIFY(call("PasteText", {2}));
        QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("12345"), 5000);
    }
    {
        const ClipboardOwner owner(trainer.Display(), std::string(3'000'000, '8'),
                                   ClipboardOwner::Way::kIncrements);
        QVERIFY(call("PasteText", {0}));
        QTest::qWait(3000);
    }
    QCOMPARE(bus.Text(*entry), QStringLiteral("12345"));
    QFile status(QStringLiteral("/proc/%1/status").arg(trainer.Trainer().Pid()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    static const QRegularExpression resident(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const double megabytes =
        resident.match(QString::fromLatin1(status.readAll())).captured(1).toDouble() / 1024;
    qInfo("resident after the edits: %.1f MiB", megabytes);
    QVERIFY2(megabytes < 200, qPrintable(QString::number(megabytes)));
}

// Calls whose arguments are not those of the method are refused with an error, during a task
// and outside one, and the trainer goes on: Qt's bridge would read arguments that are not there.
void ScreenReaderTest::malformedCallsAreRefused()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    trainer.TypeIntoSpinEdit("SpinEdit3", 300);
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    const auto digits = bus.Find(QStringLiteral("Кол-во знаков в числе"),
                                 QStringLiteral("org.a11y.atspi.Value"), 20s);
    QVERIFY(entry && digits);
    const auto malformed = [&] {
        for (const auto& [object, interface, member, arguments] : std::initializer_list<
                 std::tuple<AccessibleObject, const char*, const char*, QVariantList>>{
                 {*digits, "org.a11y.atspi.Value", "SetCurrentValue", {7.0}},
                 {*entry, "org.a11y.atspi.EditableText", "InsertText", {0}},
                 {*entry, "org.a11y.atspi.Text", "GetText", {}},
                 {*entry, "org.freedesktop.DBus.Properties", "Set", {QStringLiteral("x")}}})
            QVERIFY2(
                !bus.Call(object, QLatin1String(interface), QLatin1String(member), arguments, 2s),
                member);
    };
    malformed();
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    malformed();
    QVERIFY(number.WaitUntil(HasShowings(1), 10s));
    QTest::qWait(500);
    QVERIFY(trainer.Trainer().Running());
    QVERIFY(bus.Call(*entry, QStringLiteral("org.a11y.atspi.EditableText"),
                     QStringLiteral("InsertText"), {0, QStringLiteral("5"), 1}, 2s));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry), QStringLiteral("5"), 5000);
}

// With a screen reader listening to the keys, the right answer typed during a task and
// "Проверить" clicked during it are handled after it in their order: the answer is right.
void ScreenReaderTest::keysAndCheckDuringATaskKeepTheirOrder()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, AtHeldClock(bus));
    Reader reader(bus, directory_.filePath(QStringLiteral("keys")), true);
    QVERIFY(reader.Ready());
    SetForTheKnownTask(trainer);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    RegionWatcher verdict(trainer.Display(), trainer.OnScreen("Label7"), VerdictShown, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    trainer.Type(FirstNumberAtHeldClock(kKnownDigits));
    trainer.ClickOn("Button5");
    QVERIFY(number.WaitUntil(HasShowings(2), kLongWait));
    QVERIFY(VerdictGiven(verdict));
    QTest::qWait(300);
    QCOMPARE(verdict.Changes().back().state, RegionState{kCorrect});
}

// Outside a task, "4321" typed and "Проверить" clicked at once: the entry keeps all four digits
// and the click comes after them.
void ScreenReaderTest::keysAndClickAtOnceKeepTheirOrder()
{
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    Reader reader(bus, directory_.filePath(QStringLiteral("typing")), true);
    QVERIFY(reader.Ready());
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(entry);
    trainer.ClickOn("Edit1");
    const ScreenRect check = trainer.OnScreen("Button5");
    trainer.Xdotool({"key", "--delay", "1", "4", "3", "2", "1", "mousemove",
                     std::to_string(check.x + 5), std::to_string(check.y + 5), "click", "1"});
    const qsizetype verdict =
        reader.WaitFor({QStringLiteral("event"), QStringLiteral("object:state-changed:showing"),
                        QStringLiteral("1"), QString(), QStringLiteral("notification")});
    QVERIFY2(verdict >= 0, Listed(reader.All()));
    QTest::qWait(500);
    QCOMPARE(bus.Text(*entry), QStringLiteral("4321"));
    // The verdict was given on "4321": wrong, as the number is empty before any task.
    QCOMPARE(reader.All()[verdict].value(5), QStringLiteral("Не верно !"));
}

void ScreenReaderTest::editAmongKeysAndCheckDuringATaskKeepsItsPlace_data()
{
    QTest::addColumn<bool>("editFirst");
    QTest::addColumn<bool>("correct");
    QTest::newRow("edit, then the answer and the click") << true << false;
    QTest::newRow("the answer and the click, then edit") << false << true;
}

// During a task, the right answer typed and "Проверить" clicked, and a screen reader's "9"
// inserted at the entry's start before them or after them: all are handled after the task in
// the order they were made, so the answer is judged with the "9" in it only when it came first,
// and the entry then holds "9" and the answer either way.
void ScreenReaderTest::editAmongKeysAndCheckDuringATaskKeepsItsPlace()
{
    QFETCH(bool, editFirst);
    QFETCH(bool, correct);
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, AtHeldClock(bus));
    const auto entry = bus.Find(QStringLiteral("Введите увиденное число"),
                                QStringLiteral("org.a11y.atspi.EditableText"), 20s);
    QVERIFY(entry);
    SetForTheKnownTask(trainer);
    RegionWatcher number(trainer.Display(), trainer.OnScreen("Label9"), BlankOrDrawn, kPollPause);
    RegionWatcher verdict(trainer.Display(), trainer.OnScreen("Label7"), VerdictShown, kPollPause);
    trainer.ClickOn("Button1");
    QVERIFY(number.WaitUntil(HasShowingsStarted, kLongWait));
    const std::string answer = FirstNumberAtHeldClock(kKnownDigits);
    const auto edit = [&] { return bus.InsertText(*entry, 0, QStringLiteral("9")); };
    if (editFirst)
        QVERIFY(edit());
    trainer.Type(answer);
    trainer.ClickOn("Button5");
    if (!editFirst)
        QVERIFY(edit());
    QVERIFY(number.WaitUntil(HasShowings(2), kLongWait));
    QVERIFY(VerdictGiven(verdict));
    QTRY_COMPARE_WITH_TIMEOUT(bus.Text(*entry),
                              QStringLiteral("9") + QString::fromStdString(answer), 5000);
    QCOMPARE(verdict.Changes().back().state, RegionState{correct ? kCorrect : kWrong});
}

// Orca itself, beside the trainer: the spin box taking the focus is said with its caption, its
// value and its role, a step with the new value, and the verdict as it appears.
void ScreenReaderTest::orcaSaysTheSpinBoxAndTheVerdict()
{
    const QString orca = QStandardPaths::findExecutable(QStringLiteral("orca"));
    if (orca.isEmpty())
        QSKIP("orca is not installed");
    AccessibilityBus bus;
    TrainerSession trainer(TSIFMIG_EXECUTABLE, bus.ClientEnvironment());
    const QString log = directory_.filePath(QStringLiteral("orca.log"));
    const QString home = directory_.filePath(QStringLiteral("home"));
    std::vector<std::string> environment = bus.ClientEnvironment();
    environment.insert(environment.end(),
                       {"DISPLAY=" + trainer.Display(), "HOME=" + home.toStdString(),
                        "XDG_CONFIG_HOME=" + home.toStdString() + "/.config",
                        "XDG_DATA_HOME=" + home.toStdString() + "/.local/share",
                        "GSETTINGS_BACKEND=memory", "LANG=C.UTF-8"});
    ChildProcess speaker({orca.toStdString(), "--replace", "--debug-file=" + log.toStdString()},
                         environment, -1, true, -1);
    // Orca writes its log in blocks: it is read once orca has ended. Orca has found the window
    // once it has a script for the trainer.
    std::this_thread::sleep_for(5s);
    const ScreenRect box = trainer.OnScreen("SpinEdit1");
    trainer.Xdotool({"mousemove", std::to_string(box.x + 8), std::to_string(box.y + box.height / 2),
                     "click", "1"});
    std::this_thread::sleep_for(1500ms);
    trainer.Xdotool({"key", "Up"});
    std::this_thread::sleep_for(1500ms);
    trainer.ClickOn("Button5");
    std::this_thread::sleep_for(2s);
    speaker.Terminate(10s);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList speech;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const qsizetype at = line.indexOf("SPEECH OUTPUT: '"); at >= 0)
            speech.append(QString::fromUtf8(line.mid(at + 16)).section(u'\'', 0, 0));
    qInfo("orca said: %s", qPrintable(speech.join(QStringLiteral(" | "))));
    const auto said = [&](const QString& text) { return speech.contains(text); };
    // orca 43 says the value before the role, orca 48 after it.
    QVERIFY(said(QStringLiteral("Кол-во знаков в числе 1 spin button.")) ||
            said(QStringLiteral("Кол-во знаков в числе spin button 1.")));
    QVERIFY(said(QStringLiteral("2")));
    QVERIFY(std::any_of(speech.begin(), speech.end(), [](const QString& text) {
        return text.contains(QStringLiteral("Верно!"));
    }));
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ScreenReaderTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_reader.moc"

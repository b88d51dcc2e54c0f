// What a user or the desktop can do to the main window beyond clicking it: settings that reach
// New task without the focus leaving their box (a screen reader's press, a drop), close
// requests and clicks that arrive while a task runs, and a minimised window shown again.
#include "core/task_number.h"
#include "platform/forms/application.h"
#include "platform/forms/paste_limit.h"
#include "platform/runtime/random.h"
#include "src/Unit1.h"
#include "src/Unit2.h"
#include "src/Unit3.h"
#include "tests/support/typing.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <utility>

namespace {

constexpr std::uint32_t kSeed = 4242;

// The number New task draws next with the given number of digits.
QString NextNumber(int digits)
{
    return QString::fromStdString(TaskNumberText(RandSeed * 134775813u + 1u, digits));
}

// Calls a function each time an object gets an event of the type.
class EventHook : public QObject {
public:
    EventHook(QObject* target, QEvent::Type type, std::function<void()> onEvent)
        : type_(type), onEvent_(std::move(onEvent))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_)
            onEvent_();
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> onEvent_;
};

// Runs the program's message loop with the three windows; what is to happen is queued before.
// A loop that does not end fails instead of hanging.
bool RunProgram(int timeoutMs)
{
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    limit.start(timeoutMs);
    Application->Run();
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    return !timedOut;
}

} // namespace

class RobustnessTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pressWithoutFocusReadsSettingsInRange_data();
    void pressWithoutFocusReadsSettingsInRange();
    void droppedTextIsBroughtIntoRange();
    void closeRequestDuringATaskWaitsForItsEnd();
    void textFromOutsideDuringATaskWaitsForItsEnd_data();
    void textFromOutsideDuringATaskWaitsForItsEnd();
    void waitsStayWithinTheDurationRange_data();
    void waitsStayWithinTheDurationRange();
    void nothingRunsAfterTheMainWindowClosed_data();
    void nothingRunsAfterTheMainWindowClosed();
    void showRestoresAMinimisedWindow();
    void pasteBeyondTheBoundIsRefused_data();
    void pasteBeyondTheBoundIsRefused();
};

void RobustnessTest::initTestCase()
{
    Application->Initialize();
}

void RobustnessTest::init()
{
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    Form1->SpinEdit3->SetValue(20);
    Form1->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

void RobustnessTest::cleanup()
{
    // The windows belong to the application, which frees them when its loop ends.
    if (Form1) {
        QTimer::singleShot(0, [] { Application->Terminate(); });
        QVERIFY(RunProgram(5000));
    }
}

void RobustnessTest::pressWithoutFocusReadsSettingsInRange_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // the box's text once New task has run
    QTest::addColumn<int>("digits");    // the number's digit count New task used
    QTest::addColumn<int>("shows");

    QTest::newRow("15 digits") << 1 << "15"
                               << "10" << 10 << 1;
    QTest::newRow("40 digits") << 1 << "40"
                               << "10" << 10 << 1;
    QTest::newRow("no digits") << 1 << "0"
                               << "1" << 1 << 1;
    QTest::newRow("9 showings") << 2 << "9"
                                << "5" << 1 << 5;
    QTest::newRow("duration of 0 ms") << 3 << "0"
                                      << "20" << 1 << 1;
}

// A screen reader presses "Новое задание" through its accessible action while the focus stays
// in the box the user typed into.
void RobustnessTest::pressWithoutFocusReadsSettingsInRange()
{
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, digits);
    QFETCH(int, shows);

    TSpinEdit* const boxes[] = {Form1->SpinEdit1, Form1->SpinEdit2, Form1->SpinEdit3};
    QLineEdit* editor = boxes[box - 1]->Editor();
    editor->setFocus();
    editor->selectAll();
    TypeText(editor, typed);
    RandSeed = kSeed;
    const QString number = NextNumber(digits);
    int hides = 0;
    EventHook counter(Form1->Label9, QEvent::Hide, [&] { ++hides; });

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Form1->Button1);
    QVERIFY(button && button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(RandSeed != kSeed);

    QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
    QCOMPARE(boxes[box - 1]->Text(), shown);
    QCOMPARE(Form1->Label9->Caption(), number);
    QCOMPARE(hides, shows);
}

// Text dragged onto a box changes it without giving it the focus; Space on the focused button
// then runs New task.
void RobustnessTest::droppedTextIsBroughtIntoRange()
{
    QLineEdit* editor = Form1->SpinEdit1->Editor();
    QCOMPARE(editor->text(), QStringLiteral("1"));
    QMimeData dragged;
    dragged.setText(QStringLiteral("5"));
    const QPoint end(editor->width() - 4, editor->height() / 2);
    QDragEnterEvent enter(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QDragMoveEvent move(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &move);
    QDropEvent drop(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &drop);
    QCOMPARE(editor->text(), QStringLiteral("15"));

    Form1->Button1->setFocus();
    RandSeed = kSeed;
    const QString number = NextNumber(10);
    QTest::keyClick(Form1->Button1, Qt::Key_Space);
    QCOMPARE(Form1->SpinEdit1->Text(), QStringLiteral("10"));
    QCOMPARE(Form1->Label9->Caption(), number);
}

// A close request from the desktop (here through the window itself, as a Wayland compositor
// sends it) that comes during a task closes the window only once the task has ended.
void RobustnessTest::closeRequestDuringATaskWaitsForItsEnd()
{
    constexpr int kShows = 3;
    Form1->SpinEdit2->SetValue(kShows);
    Form1->SpinEdit3->SetValue(100);
    int hides = 0;
    int hidesWhenClosed = -1;
    EventHook counter(Form1->Label9, QEvent::Hide, [&] { ++hides; });
    EventHook closed(Form1, QEvent::Hide, [&] {
        if (hidesWhenClosed < 0)
            hidesWhenClosed = hides;
    });
    bool requestedDuringTask = false;
    QTimer::singleShot(0, [] { QTest::mouseClick(Form1->Button1, Qt::LeftButton); });
    QTimer::singleShot(150, [&] {
        requestedDuringTask = hides < kShows;
        Form1->windowHandle()->close();
    });
    QVERIFY(RunProgram(10000));
    QVERIFY(requestedDuringTask);
    QCOMPARE(hidesWhenClosed, kShows);
}

void RobustnessTest::textFromOutsideDuringATaskWaitsForItsEnd_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("drop") << "drop";
    QTest::newRow("input method") << "input method";
}

// "5000" dropped at the start of the duration box, or committed there by an input method, in
// the middle of a task: the task keeps its showings of 100 ms and the box takes the text when
// the task has ended.
void RobustnessTest::textFromOutsideDuringATaskWaitsForItsEnd()
{
    QFETCH(QString, how);
    constexpr int kShows = 3;
    Form1->SpinEdit2->SetValue(kShows);
    Form1->SpinEdit3->SetValue(100);
    QLineEdit* editor = Form1->SpinEdit3->Editor();
    editor->setCursorPosition(0);
    int hides = 0;
    QStringList seenByTheTask;
    EventHook counter(Form1->Label9, QEvent::Hide, [&] {
        ++hides;
        seenByTheTask << editor->text();
    });
    QMimeData dragged;
    dragged.setText(QStringLiteral("5000"));
    QTimer::singleShot(0, [] { QTest::mouseClick(Form1->Button1, Qt::LeftButton); });
    QTimer::singleShot(50, [&] {
        if (how == "drop") {
            const QPoint start(1, editor->height() / 2);
            QDragEnterEvent enter(start, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &enter);
            QDragMoveEvent move(start, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &move);
            QDropEvent drop(start, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &drop);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("5000"));
            QApplication::sendEvent(editor, &commit);
        }
    });
    QString afterTheTask;
    QTimer::singleShot(1500, [&] {
        afterTheTask = editor->text();
        Application->Terminate();
    });
    QVERIFY(RunProgram(10000));
    QCOMPARE(hides, kShows);
    QCOMPARE(seenByTheTask, QStringList(kShows, QStringLiteral("100")));
    QCOMPARE(afterTheTask, QStringLiteral("5000100"));
}

void RobustnessTest::waitsStayWithinTheDurationRange_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("above") << "5000300";
    QTest::newRow("largest number") << "2147483647";
    QTest::newRow("negative") << "-5";
}

// Should the duration box hold a text out of its range in the middle of a task (here set by the
// program itself, which nothing holds back), every wait still lasts 20 to 900 ms.
void RobustnessTest::waitsStayWithinTheDurationRange()
{
    QFETCH(QString, text);
    constexpr int kShows = 3;
    Form1->SpinEdit2->SetValue(kShows);
    Form1->SpinEdit3->SetValue(100);
    QElapsedTimer clock;
    QList<qint64> changes;
    EventHook shown(Form1->Label9, QEvent::Show, [&] { changes << clock.nsecsElapsed(); });
    EventHook hidden(Form1->Label9, QEvent::Hide, [&] { changes << clock.nsecsElapsed(); });
    QTimer::singleShot(0, [&] {
        clock.start();
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    });
    QTimer::singleShot(50, [&] {
        Form1->SpinEdit3->SetText(text);
        // "Выход", run when the task has ended.
        Form1->Button4->click();
    });
    QVERIFY(RunProgram(10000));
    // The number is visible from the start: its first showing is no change.
    QCOMPARE(changes.size(), 2 * kShows - 1);
    // The clock sends each change early by what recent frames took to reach the screen, and
    // painting moves the controls' own changes a little: a few milliseconds, far from a wait
    // below the range (well under a millisecond) or above it.
    for (qsizetype i = 1; i < changes.size(); ++i) {
        const double waited = double(changes[i] - changes[i - 1]) / 1e6;
        QVERIFY2(waited >= 20 - 5 && waited < 900 + 500, qPrintable(QString::number(waited)));
    }
}

void RobustnessTest::nothingRunsAfterTheMainWindowClosed_data()
{
    QTest::addColumn<bool>("exitButton");

    QTest::newRow("exit button") << true;
    QTest::newRow("close box") << false;
}

// "Выход" or the close box, then "Новое задание" and "Правила", all during a task: the program
// ends when the task does, and neither click behind the close runs.
void RobustnessTest::nothingRunsAfterTheMainWindowClosed()
{
    QFETCH(bool, exitButton);
    Form1->SpinEdit2->SetValue(2);
    Form1->SpinEdit3->SetValue(100);
    RandSeed = kSeed;
    TForm3* rules = Form3;
    bool rulesShown = false;
    QTimer::singleShot(0, [] { QTest::mouseClick(Form1->Button1, Qt::LeftButton); });
    QTimer::singleShot(150, [&] {
        if (exitButton)
            Form1->Button4->click();
        else
            Form1->close();
        Form1->Button1->click();
        Form1->Button3->click();
    });
    QObject context;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context,
                     [&] { rulesShown = rules->isVisible(); });
    QVERIFY(RunProgram(10000));
    QCOMPARE(RandSeed, kSeed * 134775813u + 1u);
    QVERIFY(!rulesShown);
    init();
}

void RobustnessTest::showRestoresAMinimisedWindow()
{
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(Form3->isVisible());
    Form3->showMinimized();
    QTRY_VERIFY(Form3->isMinimized());
    QTest::mouseClick(Form1->Button3, Qt::LeftButton);
    QVERIFY(Form3->isVisible());
    QVERIFY(!Form3->isMinimized());
}

void RobustnessTest::pasteBeyondTheBoundIsRefused_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("how");
    QTest::addColumn<qsizetype>("length");

    constexpr qsizetype kTenMegabytes = qsizetype{10} * 1000 * 1000;
    QTest::newRow("10 MB into the entry") << "Edit1"
                                          << "ctrl+v" << kTenMegabytes;
    QTest::newRow("10 MB into a spin box") << "SpinEdit3"
                                           << "ctrl+v" << kTenMegabytes;
    // The entry holds two characters already.
    QTest::newRow("one past the bound") << "Edit1"
                                        << "ctrl+v" << kLongestPastedText - 1;
    QTest::newRow("Shift+Insert") << "Edit1"
                                  << "shift+insert" << kLongestPastedText;
    QTest::newRow("drop") << "Edit1"
                          << "drop" << kLongestPastedText;
}

// Past the bound a paste changes nothing and beeps, and the memory its layout would take is
// never spent.
void RobustnessTest::pasteBeyondTheBoundIsRefused()
{
    QFETCH(QString, control);
    QFETCH(QString, how);
    QFETCH(qsizetype, length);
    auto* widget = Form1->findChild<QWidget*>(control);
    auto* entry = qobject_cast<QLineEdit*>(widget);
    if (auto* spin = dynamic_cast<TSpinEdit*>(widget))
        entry = spin->Editor();
    QVERIFY(entry);
    entry->setFocus();
    entry->setText(QStringLiteral("12"));
    int beeps = 0;
    Application->SetBeepHandler([&] { ++beeps; });
    const QString pasted(length, u'7');
    QGuiApplication::clipboard()->setText(pasted);

    if (how == "drop") {
        QMimeData dragged;
        dragged.setText(pasted);
        const QPoint end(entry->width() - 4, entry->height() / 2);
        QDragEnterEvent enter(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(entry, &enter);
        QDropEvent drop(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(entry, &drop);
    } else if (how == "shift+insert") {
        QTest::keyClick(entry, Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
    }
    Application->SetBeepHandler(nullptr);

    QCOMPARE(entry->text(), QStringLiteral("12"));
    QCOMPARE(beeps, 1);
    // What is typed has no bound: one more character after the refused paste is taken.
    TypeText(entry, QStringLiteral("3"));
    QCOMPARE(entry->text(), QStringLiteral("123"));
}

QTEST_MAIN(RobustnessTest)
#include "tst_robustness.moc"

// The main window on the offscreen platform: how it starts, its layout, focus and tab order,
// New task and Check.
#include "platform/forms/application.h"
#include "platform/runtime/random.h"
#include "src/Unit1.h"
#include "tests/support/generator.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Records when a label is shown, hidden and painted, and what it showed when painted.
class LabelWatcher : public QObject {
public:
    // One Show or Hide event of the label, timed from the construction of the watcher.
    struct Change {
        bool visible;
        qint64 atMs;
    };

    // Watching begins here, so a test builds the watcher just before the task it measures;
    // whatever happened to the label earlier is not recorded. The clock starts before the filter
    // is installed, so it is already running at the first event.
    explicit LabelWatcher(TLabel* label) : label_(label)
    {
        clock_.start();
        label->installEventFilter(this);
    }

    QList<Change> changes;
    // The caption as it stood when each Paint event arrived, one entry per event, in order. The
    // same text can therefore appear several times.
    QStringList paintedTexts;

    // How long each showing lasted, in milliseconds.
    QList<qint64> Showings() const
    {
        QList<qint64> lengths;
        // Only a Show directly followed by a Hide counts. With the label already up, the events
        // hide at 40, show at 80, hide at 120 give a single length of 40: the opening Hide has no
        // Show before it. A last Show without a Hide is left out too.
        for (int i = 0; i + 1 < changes.size(); ++i)
            if (changes[i].visible && !changes[i + 1].visible)
                lengths << changes[i + 1].atMs - changes[i].atMs;
        return lengths;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            changes << Change{event->type() == QEvent::Show, clock_.elapsed()};
        if (event->type() == QEvent::Paint)
            paintedTexts << label_->Caption();
        // Returning true would swallow the event, and the label would no longer paint.
        return false;
    }

private:
    TLabel* label_;
    QElapsedTimer clock_;
};

void SetSpin(TSpinEdit* spin, const QString& text)
{
    spin->SetText(text);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDefaults();
    void tabOrderWrapsFromEntryToNewTask();
    void resizingMovesNothing();

    void newTaskFlashesTheNumber_data();
    void newTaskFlashesTheNumber();
    void settingsAreBroughtIntoRangeBeforeTheTask();
    void emptyDurationWaitsTheMinimum();
    void revealedNumberIsReplacedAtTheFirstPaint();

    void checkComparesExactText_data();
    void checkComparesExactText();
    void checkBeforeAnyTask();
    void wrongThenRightStillShowsWrong();
    void rightThenWrongShowsBothWrongOnTop();
    void enterInTheEntryRunsNothing();
    void clicksDuringATaskRunAfterIt();
    void firstContextMenuIsInRussian();

private:
    void RunTask(std::uint32_t seed, int digits, int shows, int duration);

    // Owns the window of the current test; the global Form1 only points to it.
    std::unique_ptr<TForm1> form_;
};

void MainWindowTest::initTestCase()
{
    Application->Initialize();
}

// Qt Test calls this before each test function and each data row, so every one starts from a new
// window with its default settings. The wait matters because QApplication::focusWidget() is null
// until a window of the application is active, and many tests compare it or send keys to it.
void MainWindowTest::init()
{
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->Show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void MainWindowTest::cleanup()
{
    form_.reset();
    Form1 = nullptr;
}

// Sets the three boxes and clicks New task. The task runs inside the click, waits included, so the
// caller can check its results as soon as this returns. The generator's state is set first, which
// makes the number predictable as NextTaskNumber(seed, digits).
void MainWindowTest::RunTask(std::uint32_t seed, int digits, int shows, int duration)
{
    RandSeed = seed;
    SetSpin(form_->SpinEdit1, QString::number(digits));
    SetSpin(form_->SpinEdit2, QString::number(shows));
    SetSpin(form_->SpinEdit3, QString::number(duration));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
}

void MainWindowTest::startsWithDefaults()
{
    QCOMPARE(form_->windowTitle(), QStringLiteral("Цифмиг"));
    // 440 × 385 outside, less a 4 px frame and a 19 px caption bar.
    QCOMPARE(form_->size(), QSize(432, 358));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge: the
    // image must end exactly at the bottom of the window.
    QCOMPARE(form_->Image1->geometry().bottom() + 1, form_->height());
    QCOMPARE(form_->SpinEdit1->Text(), QStringLiteral("1"));
    QCOMPARE(form_->SpinEdit2->Text(), QStringLiteral("1"));
    QCOMPARE(form_->SpinEdit3->Text(), QStringLiteral("300"));
    QVERIFY(form_->Label9->Visible());
    // The number's label is up from the start but has nothing to show. checkBeforeAnyTask depends
    // on this empty caption.
    QVERIFY(form_->Label9->Caption().isEmpty());
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QVERIFY(form_->Edit1->Text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
}

void MainWindowTest::tabOrderWrapsFromEntryToNewTask()
{
    // The stops after Button1, which has the focus at the start. Button1 comes last, so the ninth
    // Tab proves the wrap. The spin boxes appear by their editors, since those are the widgets
    // that take the focus.
    const QList<QWidget*> expected = {
        form_->Button2,
        form_->Button5,
        form_->Button3,
        form_->Button4,
        form_->SpinEdit1->Editor(),
        form_->SpinEdit2->Editor(),
        form_->SpinEdit3->Editor(),
        form_->Edit1,
        form_->Button1,
    };
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
    for (QWidget* next : expected) {
        // The key goes to whatever has the focus now, so a wrong stop is reported at the step
        // where it occurs.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void MainWindowTest::resizingMovesNothing()
{
    QList<QPair<QWidget*, QRect>> before;
    for (QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        before << qMakePair(child, child->geometry());
    // One size larger and one smaller than the initial 432 × 358; both are compared with the
    // geometry recorded before any resizing.
    for (QSize size : {QSize(900, 700), QSize(120, 80)}) {
        form_->resize(size);
        QCoreApplication::processEvents();
        for (const auto& [child, geometry] : before)
            QCOMPARE(child->geometry(), geometry);
    }
}

void MainWindowTest::newTaskFlashesTheNumber_data()
{
    QTest::addColumn<QList<bool>>("answersBefore");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("shows");

    // The answers checked after a task before this one, right or wrong, in turn; none: no task
    // before. What they leave on the screen must be gone once the new task has run.
    QTest::newRow("first task, one digit, one showing") << QList<bool>{} << 12345u << 1 << 1;
    QTest::newRow("after a right answer, five digits, three showings")
        << QList<bool>{true} << 777u << 5 << 3;
    QTest::newRow("after a wrong answer, ten digits, five showings")
        << QList<bool>{false} << 86399999u << 10 << 5;
    QTest::newRow("after wrong, then right, three digits, two showings")
        << QList<bool>{false, true} << 5u << 3 << 2;
}

void MainWindowTest::newTaskFlashesTheNumber()
{
    QFETCH(QList<bool>, answersBefore);
    QFETCH(quint32, seed);
    QFETCH(int, digits);
    QFETCH(int, shows);
    constexpr int duration = 40;
    if (!answersBefore.isEmpty())
        RunTask(1, 4, 1, 20);
    for (bool right : answersBefore) {
        // A right answer is copied from the caption, which holds the number even while the label
        // is hidden.
        form_->Edit1->setText(right ? form_->Label9->Caption() : QStringLiteral("0"));
        QTest::mouseClick(form_->Button5, Qt::LeftButton);
    }
    // Verdicts add up over several checks: after wrong, then right, both labels are up. With no
    // answers before, contains() is false for both, so neither may be visible.
    QCOMPARE(form_->Label6->Visible(), answersBefore.contains(true));
    QCOMPARE(form_->Label7->Visible(), answersBefore.contains(false));
    // Gives the task something to clear; otherwise the later check for an empty entry could pass
    // without any clearing.
    form_->Edit1->setText(QStringLiteral("old answer"));
    // The number is up at the start and after a wrong answer: its first showing has no Show
    // event then.
    const bool numberUp = form_->Label9->Visible();

    // Built only after the earlier answers, so the showing and hiding they cause is not counted.
    LabelWatcher watcher(form_->Label9);
    RunTask(seed, digits, shows, duration);

    QCOMPARE(form_->Label9->Caption(), NextTaskNumber(seed, digits));
    // The task must leave the generator exactly where expected; an extra draw would change the
    // number of the next task.
    QCOMPARE(RandSeed, StateAfter(seed));
    QVERIFY(!form_->Label9->Visible());
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QVERIFY(form_->Edit1->Text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
    const QList<qint64> showings = watcher.Showings();
    // If a wrong answer left the number up, five showings give only four Show and Hide pairs.
    QCOMPARE(showings.size(), numberUp ? shows - 1 : shows);
    // The clock sends each change ahead by what frames took to get out, so a showing timed by
    // the label's events, in whole milliseconds, can come out a little short on a busy machine:
    // a showing cut short by a fault is much shorter than that.
    constexpr int leadAllowed = 5;
    for (qint64 length : showings)
        QVERIFY2(length >= duration - leadAllowed, qPrintable(QString::number(length)));
}

void MainWindowTest::settingsAreBroughtIntoRangeBeforeTheTask()
{
    form_->SpinEdit1->Editor()->setFocus();
    // The typed 15 has to replace the default 1, not join it.
    form_->SpinEdit1->Editor()->selectAll();
    TypeText(form_->SpinEdit1->Editor(), QStringLiteral("15"));
    SetSpin(form_->SpinEdit3, QStringLiteral("20"));
    RandSeed = 4242;
    // The click takes the focus from the digit box, which turns 15 into 10 before the task reads
    // it. The number compared below has to be the ten-digit one, so correcting only the displayed
    // text would not pass.
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(form_->SpinEdit1->Text(), QStringLiteral("10"));
    QCOMPARE(form_->Label9->Caption(), NextTaskNumber(4242, 10));
}

void MainWindowTest::emptyDurationWaitsTheMinimum()
{
    form_->SpinEdit2->SetText(QStringLiteral("2"));
    // The box needs the focus first, so that the click makes it leave an empty box. The text stays
    // empty even then, while the task uses the minimum.
    form_->SpinEdit3->Editor()->setFocus();
    form_->SpinEdit3->SetText(QString());
    LabelWatcher watcher(form_->Label9);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(form_->SpinEdit3->Text(), QString());
    // Four waits of 20 ms, nowhere near four of the default 300 ms.
    QVERIFY2(elapsed >= 80 && elapsed < 1200, qPrintable(QString::number(elapsed)));
    // The number's label is up at the start, so of the two showings only the second has both a
    // Show and a Hide.
    QCOMPARE(watcher.Showings().size(), 1);
}

void MainWindowTest::revealedNumberIsReplacedAtTheFirstPaint()
{
    RunTask(1, 4, 1, 20);
    const QString first = form_->Label9->Caption();
    QTest::mouseClick(form_->Button5, Qt::LeftButton); // empty answer: wrong, number revealed
    QVERIFY(form_->Label9->Visible());

    LabelWatcher watcher(form_->Label9);
    RunTask(99, 4, 2, 20);
    const QString second = form_->Label9->Caption();
    // If both seeds gave the same number, the checks on the painted texts could not tell old from
    // new.
    QVERIFY(first != second);
    // An empty list would satisfy the next check without proving anything, and first() must not be
    // called on one.
    QVERIFY(!watcher.paintedTexts.isEmpty());
    QVERIFY(!watcher.paintedTexts.contains(first));
    QCOMPARE(watcher.paintedTexts.first(), second);
    QVERIFY(!form_->Label9->Visible());
}

void MainWindowTest::checkComparesExactText_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("right");

    // Seed 5 at three digits gives the number 157.
    QTest::newRow("the number") << "157" << true;
    // Equal to 157 as a number, so only a comparison of the text itself refuses it.
    QTest::newRow("leading zero") << "0157" << false;
    QTest::newRow("trailing space") << "157 " << false;
    QTest::newRow("leading space") << " 157" << false;
    QTest::newRow("other number") << "158" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("other script's digits") << QString::fromUtf8("١٥٧") << false;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("１５７") << false;
}

void MainWindowTest::checkComparesExactText()
{
    QFETCH(QString, answer);
    QFETCH(bool, right);
    RunTask(5, 3, 1, 20);
    // The rows are written for 157; if the generator gave another number, this line would fail
    // before any answer is judged.
    QCOMPARE(form_->Label9->Caption(), QStringLiteral("157"));
    TypeText(form_->Edit1, answer);
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QCOMPARE(form_->Label6->Visible(), right);
    QCOMPARE(form_->Label7->Visible(), !right);
    QCOMPARE(form_->Label9->Visible(), !right);
    QCOMPARE(form_->Edit1->Text(), answer);
    QCOMPARE(form_->Label9->Caption(), QStringLiteral("157"));
}

void MainWindowTest::checkBeforeAnyTask()
{
    // Entry and caption are both empty, and equal texts count as right.
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());

    TypeText(form_->Edit1, QStringLiteral("1"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label7->Visible());
    QVERIFY(form_->Label9->Visible());
    QVERIFY(form_->Label9->Caption().isEmpty());
}

void MainWindowTest::wrongThenRightStillShowsWrong()
{
    RunTask(5, 3, 1, 20);
    TypeText(form_->Edit1, QStringLiteral("15"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    // Check leaves the entry as it was, so the 7 is added to 15 and makes 157, the right answer.
    TypeText(form_->Edit1, QStringLiteral("7"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label6->Visible());
    QVERIFY(form_->Label7->Visible());
    // The wrong verdict's rectangle covers the right one's and lies above it.
    QCOMPARE(form_->childAt(form_->Label6->geometry().center()), form_->Label7);
}

void MainWindowTest::rightThenWrongShowsBothWrongOnTop()
{
    RunTask(5, 3, 1, 20);
    TypeText(form_->Edit1, QStringLiteral("157"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label6->Visible());
    QVERIFY(!form_->Label9->Visible());
    // Typed after the text still in the entry, this makes 1570, which is wrong and reveals the
    // number.
    TypeText(form_->Edit1, QStringLiteral("0"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label6->Visible());
    QVERIFY(form_->Label7->Visible());
    QVERIFY(form_->Label9->Visible());
    QCOMPARE(form_->childAt(form_->Label6->geometry().center()), form_->Label7);
}

void MainWindowTest::enterInTheEntryRunsNothing()
{
    RunTask(5, 3, 1, 20);
    TypeText(form_->Edit1, QStringLiteral("157"));
    // Read after the task, which has itself moved the state. With the right answer waiting in the
    // entry, a Check would show Label6 and a new task would change RandSeed, so either would be
    // noticed.
    const std::uint32_t seed = RandSeed;
    QTest::keyClick(form_->Edit1, Qt::Key_Return);
    QTest::keyClick(form_->Edit1, Qt::Key_Enter);
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QCOMPARE(RandSeed, seed);
    QCOMPARE(form_->Edit1->Text(), QStringLiteral("157"));
}

void MainWindowTest::clicksDuringATaskRunAfterIt()
{
    // A click that reaches the window while New task waits (here from a timer, which the
    // wait does process) starts the next task only after the first one has returned.
    SetSpin(form_->SpinEdit3, QStringLiteral("100"));
    const std::uint32_t seed = RandSeed;
    bool clickReturnedAtOnce = false;
    // One showing and one pause of 100 ms each make the task last about 200 ms, so 30 ms falls
    // within its first wait.
    QTimer::singleShot(30, form_.get(), [&] {
        QElapsedTimer clock;
        clock.start();
        form_->Button1->click();
        // A task run inside this click would take at least its own two waits, about 200 ms.
        // Returning in under 100 ms means that it was put off.
        clickReturnedAtOnce = clock.elapsed() < 100;
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(clickReturnedAtOnce);
    // Two steps of the generator: the postponed task was not dropped, and it had finished by the
    // time the outer click returned.
    QCOMPARE(RandSeed, StateAfter(seed, 2));
}

// Qt's own texts are Russian like the rest of the interface from the first context menu on,
// whatever the desktop's language.
void MainWindowTest::firstContextMenuIsInRussian()
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_ru.qm")))
        QSKIP("Qt's Russian translations are not installed");
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(4, 4),
                              form_->Edit1->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(form_->Edit1, &request);
    // The menu is opened without blocking, so it can be picked up here as the active popup. The
    // pointer deletes it even when a check below ends the test early.
    const std::unique_ptr<QMenu> menu(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    QVERIFY(menu);
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    QVERIFY(texts.size() >= 5);
    // One Cyrillic letter per text is enough, because a menu text may also carry a shortcut in
    // Latin letters such as Ctrl+Z.
    for (const QString& text : texts)
        QVERIFY2(std::any_of(text.begin(), text.end(),
                             [](QChar c) { return c >= u'\u0410' && c <= u'\u044f'; }),
                 qPrintable(text));
}

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"

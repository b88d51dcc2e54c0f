// The main window on the offscreen platform: how it starts, its fonts and layout, focus and
// tab order, New task and Check, and how closing it ends the program.
#include "src/Unit1.h"
#include "src/Unit2.h"
#include "src/Unit3.h"
#include "core/task_number.h"
#include "platform/application.h"
#include "platform/look.h"
#include "platform/rtl.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRawFont>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Records when a label is shown, hidden and painted, and what it showed when painted.
class LabelWatcher : public QObject {
public:
    struct Change {
        bool visible;
        qint64 atMs;
    };

    explicit LabelWatcher(TLabel* label) : label_(label)
    {
        clock_.start();
        label->installEventFilter(this);
    }

    QList<Change> changes;
    QStringList paintedTexts;

    // How long each showing lasted, in milliseconds.
    QList<qint64> Showings() const
    {
        QList<qint64> lengths;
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
    void textsHaveGlyphsInTheirOwnFonts_data();
    void textsHaveGlyphsInTheirOwnFonts();
    void fixedLabelsHoldTheirTexts();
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
    void focusedButtonsRunOnSpaceAndEnter();
    void clicksDuringATaskRunAfterIt();

    void closingTheMainWindowEndsTheProgram_data();
    void closingTheMainWindowEndsTheProgram();

private:
    void RunTask(std::uint32_t seed, int digits, int shows, int duration);

    std::unique_ptr<TForm1> form_;
};

void MainWindowTest::initTestCase()
{
    Application->Initialize();
}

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
    QCOMPARE(form_->Image1->geometry().bottom() + 1, form_->height());
    QCOMPARE(form_->SpinEdit1->Text(), QStringLiteral("1"));
    QCOMPARE(form_->SpinEdit2->Text(), QStringLiteral("1"));
    QCOMPARE(form_->SpinEdit3->Text(), QStringLiteral("300"));
    QVERIFY(form_->Label9->Visible());
    QVERIFY(form_->Label9->Caption().isEmpty());
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QVERIFY(form_->Edit1->Text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
}

void MainWindowTest::textsHaveGlyphsInTheirOwnFonts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("text");

    // Every text of the window; for the number, the entry and a spin box, what they show.
    QTest::newRow("title") << "Label1" << "Z003" << "";
    QTest::newRow("subtitle") << "Label2" << "Liberation Sans" << "";
    QTest::newRow("digit count") << "Label3" << "Liberation Sans" << "";
    QTest::newRow("show count") << "Label4" << "Liberation Sans" << "";
    QTest::newRow("duration") << "Label5" << "Liberation Sans" << "";
    QTest::newRow("correct") << "Label6" << "Z003" << "";
    QTest::newRow("wrong") << "Label7" << "Z003" << "";
    QTest::newRow("entry caption") << "Label8" << "Liberation Sans" << "";
    QTest::newRow("number") << "Label9" << "Liberation Serif" << "0123456789";
    QTest::newRow("new task") << "Button1" << "Liberation Sans" << "";
    QTest::newRow("about") << "Button2" << "Liberation Sans" << "";
    QTest::newRow("rules") << "Button3" << "Liberation Sans" << "";
    QTest::newRow("exit") << "Button4" << "Liberation Sans" << "";
    QTest::newRow("check") << "Button5" << "Liberation Sans" << "";
    QTest::newRow("entry") << "Edit1" << "Liberation Sans" << "0123456789";
    QTest::newRow("digit count box") << "SpinEdit1" << "Liberation Sans" << "0123456789+-,";
}

void MainWindowTest::textsHaveGlyphsInTheirOwnFonts()
{
    QFETCH(QString, control);
    QFETCH(QString, family);
    QFETCH(QString, text);
    auto* widget = form_->findChild<QWidget*>(control);
    QVERIFY(widget);
    if (auto* spin = dynamic_cast<TSpinEdit*>(widget))
        widget = spin->Editor();
    if (text.isEmpty()) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
    }
    QVERIFY(!text.isEmpty());
    // QRawFont looks at the one font, where QFontMetrics::inFont would count fallbacks.
    const QRawFont raw = QRawFont::fromFont(widget->font());
    QCOMPARE(raw.familyName(), family);
    for (QChar c : text)
        QVERIFY2(raw.supportsCharacter(c), qPrintable(QStringLiteral("missing: ") + c));
}

void MainWindowTest::fixedLabelsHoldTheirTexts()
{
    // The widest number the label shows: ten digits (10^10 itself is never drawn).
    form_->Label9->SetCaption(QStringLiteral("9999999998"));
    for (TLabel* label : form_->findChildren<TLabel*>()) {
        const QFontMetrics metrics(label->font());
        const QRect ink = metrics.boundingRect(label->text());
        const int width = std::max(metrics.horizontalAdvance(label->text()), ink.width());
        QVERIFY2(width <= label->width(),
                 qPrintable(QStringLiteral("%1: %2 > %3")
                                .arg(label->objectName())
                                .arg(width)
                                .arg(label->width())));
    }
    for (QPushButton* button : form_->findChildren<QPushButton*>())
        QVERIFY2(button->sizeHint().width() <= button->width() + 16 &&
                     QFontMetrics(button->font()).horizontalAdvance(button->text()) <
                         button->width() - 4,
                 qPrintable(button->objectName()));
}

void MainWindowTest::tabOrderWrapsFromEntryToNewTask()
{
    const QList<QWidget*> expected = {
        form_->Button2,           form_->Button5,           form_->Button3,
        form_->Button4,           form_->SpinEdit1->Editor(), form_->SpinEdit2->Editor(),
        form_->SpinEdit3->Editor(), form_->Edit1,             form_->Button1,
    };
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void MainWindowTest::resizingMovesNothing()
{
    QList<QPair<QWidget*, QRect>> before;
    for (QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        before << qMakePair(child, child->geometry());
    for (QSize size : {QSize(900, 700), QSize(120, 80)}) {
        form_->resize(size);
        QCoreApplication::processEvents();
        for (const auto& [child, geometry] : before)
            QCOMPARE(child->geometry(), geometry);
    }
}

void MainWindowTest::newTaskFlashesTheNumber_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("shows");

    QTest::newRow("one digit, one showing") << 12345u << 1 << 1;
    QTest::newRow("five digits, three showings") << 777u << 5 << 3;
    QTest::newRow("ten digits, five showings") << 86399999u << 10 << 5;
}

void MainWindowTest::newTaskFlashesTheNumber()
{
    QFETCH(quint32, seed);
    QFETCH(int, digits);
    QFETCH(int, shows);
    constexpr int duration = 40;
    form_->Edit1->setText(QStringLiteral("old answer"));
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    QVERIFY(form_->Label7->Visible());

    LabelWatcher watcher(form_->Label9);
    RunTask(seed, digits, shows, duration);

    std::uint32_t state = seed;
    state = state * 134775813u + 1u;
    QCOMPARE(form_->Label9->Caption(), QString::fromStdString(TaskNumberText(state, digits)));
    QCOMPARE(RandSeed, state);
    QVERIFY(!form_->Label9->Visible());
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QVERIFY(form_->Edit1->Text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
    // The label was visible from the wrong answer, so the first showing has no Show event.
    const QList<qint64> showings = watcher.Showings();
    QCOMPARE(showings.size(), shows - 1);
    for (qint64 length : showings)
        QVERIFY2(length >= duration, qPrintable(QString::number(length)));
}

void MainWindowTest::settingsAreBroughtIntoRangeBeforeTheTask()
{
    form_->SpinEdit1->Editor()->setFocus();
    form_->SpinEdit1->Editor()->selectAll();
    TypeText(form_->SpinEdit1->Editor(), QStringLiteral("15"));
    SetSpin(form_->SpinEdit3, QStringLiteral("20"));
    RandSeed = 4242;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(form_->SpinEdit1->Text(), QStringLiteral("10"));
    QCOMPARE(form_->Label9->Caption(),
             QString::fromStdString(TaskNumberText(4242u * 134775813u + 1u, 10)));
}

void MainWindowTest::emptyDurationWaitsTheMinimum()
{
    form_->SpinEdit2->SetText(QStringLiteral("2"));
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
    QVERIFY(first != second);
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
    const std::uint32_t seed = RandSeed;
    QTest::keyClick(form_->Edit1, Qt::Key_Return);
    QTest::keyClick(form_->Edit1, Qt::Key_Enter);
    QVERIFY(!form_->Label6->Visible());
    QVERIFY(!form_->Label7->Visible());
    QCOMPARE(RandSeed, seed);
    QCOMPARE(form_->Edit1->Text(), QStringLiteral("157"));
}

void MainWindowTest::focusedButtonsRunOnSpaceAndEnter()
{
    form_->Button5->setFocus();
    QTest::keyClick(form_->Button5, Qt::Key_Space);
    QVERIFY(form_->Label6->Visible());

    form_->SpinEdit3->SetText(QStringLiteral("20"));
    form_->Button1->setFocus();
    const std::uint32_t seed = RandSeed;
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QVERIFY(RandSeed != seed);
    QVERIFY(!form_->Label6->Visible());
}

void MainWindowTest::clicksDuringATaskRunAfterIt()
{
    // A click that reaches the window while New task waits (here from a timer, which the
    // wait does process) starts the next task only after the first one has returned.
    SetSpin(form_->SpinEdit3, QStringLiteral("100"));
    const std::uint32_t seed = RandSeed;
    bool clickReturnedAtOnce = false;
    QTimer::singleShot(30, form_.get(), [&] {
        QElapsedTimer clock;
        clock.start();
        form_->Button1->click();
        clickReturnedAtOnce = clock.elapsed() < 100;
    });
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QVERIFY(clickReturnedAtOnce);
    std::uint32_t twice = seed * 134775813u + 1u;
    twice = twice * 134775813u + 1u;
    QCOMPARE(RandSeed, twice);
}

void MainWindowTest::closingTheMainWindowEndsTheProgram_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::addColumn<bool>("othersOpen");

    QTest::newRow("exit button") << true << false;
    QTest::newRow("close box") << false << false;
    QTest::newRow("close box with the other windows open") << false << true;
    QTest::newRow("exit button with the other windows open") << true << true;
}

void MainWindowTest::closingTheMainWindowEndsTheProgram()
{
    QFETCH(bool, exitButton);
    QFETCH(bool, othersOpen);
    cleanup();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    QTimer::singleShot(0, [=] {
        if (othersOpen) {
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
            QTest::mouseClick(Form1->Button3, Qt::LeftButton);
            QVERIFY(Form2->isVisible() && Form3->isVisible());
        }
        if (exitButton)
            QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        else
            Form1->close();
    });
    // A safety net: a loop that does not end fails the test instead of hanging it.
    bool timedOut = false;
    QTimer::singleShot(5000, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCOMPARE(Application->Run(), 0);
    QVERIFY(!timedOut);
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(),
                         QApplication::topLevelWidgets().cend(),
                         [](QWidget* w) { return w->isVisible(); }));
    Form1 = nullptr;
    init();
}

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"

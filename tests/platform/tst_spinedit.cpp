// The spin box: typed-character filter, unfiltered paste, stepping, auto-repeat and the
// replacement of out-of-range text when the box loses the focus.
#include "platform/forms/application.h"
#include "platform/forms/spinedit.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <memory>

// Drives a real spin box in a shown window with key, mouse and focus events, then checks its text,
// value and beeps. Before each test or table row init builds a new window holding the box, with
// range 1 to 10, and a line edit that serves to take the focus away; cleanup destroys it. The beep
// handler is installed once and counts into beeps_, which init sets back to zero. SetText puts in
// text that the typing filter would refuse, so stepping and focus loss can be tried from any
// starting text.
class SpinEditTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filtersTypedCharacters_data();
    void filtersTypedCharacters();
    void pastesUnfiltered();
    void stepsWithinRange_data();
    void stepsWithinRange();
    void arrowRepeatsWhileHeld();
    void bringsTextIntoRangeOnFocusLoss_data();
    void bringsTextIntoRangeOnFocusLoss();
    void ownContextMenuLeavesTheTextAlone();

private:
    // Owns the box and the line edit through Qt's parent-child tree. The two raw pointers below
    // dangle after cleanup until the next init sets them again.
    std::unique_ptr<QWidget> window_;
    TSpinEdit* spin_ = nullptr;
    QLineEdit* other_ = nullptr;
    int beeps_ = 0;
};

void SpinEditTest::initTestCase()
{
    // Russian writes the decimal separator as a comma, which is why the tables below take "," and
    // refuse ".". It is set before any box exists.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    Application->Initialize();
    Application->SetBeepHandler([this] { ++beeps_; });
}

void SpinEditTest::init()
{
    window_ = std::make_unique<QWidget>();
    spin_ = new TSpinEdit(window_.get());
    spin_->setGeometry(10, 10, 41, 22);
    spin_->SetRange(1, 10);
    spin_->SetValue(1);
    other_ = new QLineEdit(window_.get());
    other_->setGeometry(10, 40, 100, 22);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // A widget gets the keyboard focus only in the active window, and the focus checks depend on
    // that.
    window_->activateWindow();
    spin_->Editor()->setFocus();
    // With the initial "1" selected, the first accepted character replaces it; otherwise typing
    // "15" would give "115".
    spin_->Editor()->selectAll();
    // Reset last, so that nothing sounded during the setup is counted.
    beeps_ = 0;
}

void SpinEditTest::cleanup()
{
    window_.reset();
}

void SpinEditTest::filtersTypedCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("beeps");

    // clang-format off
    QTest::newRow("digits") << "15" << "15" << 0;
    // Characters are judged one by one, not as a number, so this text passes although it cannot be
    // read as one.
    QTest::newRow("signs and separator") << "+-,3" << "+-,3" << 0;
    // "a" and "b" are each dropped with a beep, leaving "12" and a count of 2.
    QTest::newRow("letters refused") << "1a2b" << "12" << 2;
    QTest::newRow("cyrillic refused") << QString::fromUtf8("7ж") << "7" << 1;
    QTest::newRow("point is not the separator here") << "3.5" << "35" << 1;
    QTest::newRow("space refused") << "1 0" << "10" << 1;
    QTest::newRow("other scripts' digits refused") << QString::fromUtf8("٣5") << "5" << 1;
    // clang-format on
}

void SpinEditTest::filtersTypedCharacters()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(int, beeps);
    TypeText(spin_->Editor(), typed);
    QCOMPARE(spin_->Text(), text);
    QCOMPARE(beeps_, beeps);

    // Enter is refused too; editing keys are not.
    QTest::keyClick(spin_->Editor(), Qt::Key_Return);
    QCOMPARE(beeps_, beeps + 1);
    QTest::keyClick(spin_->Editor(), Qt::Key_Backspace);
    // Backspace removes the last character, and the unchanged count below shows that it did not
    // beep.
    QCOMPARE(spin_->Text(), text.chopped(1));
    QCOMPARE(beeps_, beeps + 1);
}

void SpinEditTest::pastesUnfiltered()
{
    QApplication::clipboard()->setText(QStringLiteral("abc 3.5"));
    QTest::keyClick(spin_->Editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(spin_->Text(), QStringLiteral("abc 3.5"));
    QCOMPARE(beeps_, 0);
    // The pasted text is no number, so the value read is the minimum, 1, while the text itself
    // stays.
    QCOMPARE(spin_->Value(), 1);
}

void SpinEditTest::stepsWithinRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("stepped");

    QTest::newRow("up") << "4" << int(Qt::Key_Up) << "5";
    QTest::newRow("down") << "4" << int(Qt::Key_Down) << "3";
    QTest::newRow("up stops at the maximum") << "10" << int(Qt::Key_Up) << "10";
    QTest::newRow("down stops at the minimum") << "1" << int(Qt::Key_Down) << "1";
    // One step up from 15 would be 16, which is limited to 10.
    QTest::newRow("from above the range") << "15" << int(Qt::Key_Up) << "10";
    // "abc" counts as the minimum 1, and the step then makes it 2.
    QTest::newRow("from no number, the minimum") << "abc" << int(Qt::Key_Up) << "2";
    // Too large for an int, the text counts as 1, not as the maximum; a step down would give 0 and
    // is held at 1. Starting from the maximum would have given 9.
    QTest::newRow("from beyond 32 bits") << "99999999999" << int(Qt::Key_Down) << "1";
}

void SpinEditTest::stepsWithinRange()
{
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(QString, stepped);
    spin_->SetText(text);
    QTest::keyClick(spin_->Editor(), Qt::Key(key));
    QCOMPARE(spin_->Text(), stepped);

    // The arrow buttons step the same way.
    spin_->SetText(text);
    QToolButton* arrow = key == Qt::Key_Up ? spin_->UpButton() : spin_->DownButton();
    QTest::mouseClick(arrow, Qt::LeftButton);
    QCOMPARE(spin_->Text(), stepped);
}

void SpinEditTest::arrowRepeatsWhileHeld()
{
    // Counting from 0 makes the final value equal to the number of steps, and the wide range keeps
    // the maximum from cutting it off.
    spin_->SetRange(0, 1000);
    spin_->SetValue(0);
    // Moves the focus away first, since init left it in the box and the check after the press
    // would prove nothing.
    other_->setFocus();
    QElapsedTimer held;
    held.start();
    QTest::mousePress(spin_->UpButton(), Qt::LeftButton);
    // A click on an arrow puts the focus into the box.
    QVERIFY(spin_->Editor()->hasFocus());
    // Waits with the event loop running, so the repeat timer can fire; a plain sleep would block
    // it.
    QTest::qWait(1000);
    QTest::mouseRelease(spin_->UpButton(), Qt::LeftButton);
    const int steps = spin_->Value();
    // Repeats start after 400 ms and follow every 100 ms: about 7 steps in a second, never
    // more than 1 + 6 plus the release's click; a busy machine may fire fewer.
    QVERIFY2(steps >= 2 && steps <= 8, qPrintable(QString::number(steps)));
    QVERIFY(held.elapsed() >= 1000);
}

void SpinEditTest::bringsTextIntoRangeOnFocusLoss_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");

    // clang-format off
    QTest::newRow("inside stays") << "7" << "7";
    QTest::newRow("above becomes the maximum") << "15" << "10";
    QTest::newRow("below becomes the minimum") << "-3" << "1";
    QTest::newRow("zero becomes the minimum") << "0" << "1";
    // 7 is in range, so the text is left as typed and not rewritten as "7".
    QTest::newRow("leading zeros inside stay") << "007" << "007";
    QTest::newRow("empty stays") << "" << "";
    QTest::newRow("no number stays") << "abc" << "abc";
    // Left alone rather than cut to 10, although a step from the same text starts at the minimum.
    QTest::newRow("beyond 32 bits is no number") << "99999999999" << "99999999999";
    // clang-format on
}

void SpinEditTest::bringsTextIntoRangeOnFocusLoss()
{
    QFETCH(QString, text);
    QFETCH(QString, after);
    spin_->SetText(text);
    // The focus events are delivered within this call, so the text can be compared at once.
    other_->setFocus();
    QVERIFY(other_->hasFocus());
    QCOMPARE(spin_->Text(), after);
}

// The box's context menu takes the focus while it is open; the text is brought into range only
// when the focus goes to another control afterwards.
void SpinEditTest::ownContextMenuLeavesTheTextAlone()
{
    // 15 is out of range, so a correction made too early would show up as "10".
    spin_->SetText(QStringLiteral("15"));
    QLineEdit* editor = spin_->Editor();
    const QPoint inside(8, editor->height() / 2);
    QContextMenuEvent opened(QContextMenuEvent::Mouse, inside, editor->mapToGlobal(inside));
    QApplication::sendEvent(editor, &opened);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QCOMPARE(spin_->Text(), QStringLiteral("15"));
    // Escape closes the menu without choosing an action that could edit the text.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(spin_->Text(), QStringLiteral("15"));
    // Shows that the menu merely put the correction off: a real loss of focus still turns 15 into
    // 10.
    other_->setFocus();
    QCOMPARE(spin_->Text(), QStringLiteral("10"));
}

QTEST_MAIN(SpinEditTest)
#include "tst_spinedit.moc"

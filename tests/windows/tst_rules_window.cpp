// The Rules window: a memo that can be read, selected and copied but never edited, and one
// window object that closing only hides.
#include "platform/forms/application.h"
#include "src/Unit1.h"
#include "src/Unit3.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <memory>

namespace {

// Puts one rules window through typing, shortcuts, input method text, drops, the context menu and
// the mouse, and checks that the memo's text stays as built. init makes the window and records its
// text before any input arrives; the memo tests then call ShowRules, often SelectSomeText, and end
// in VerifyMemoUnchanged, which compares against that record. The remaining tests look at focus,
// at repeated opening, at closing and at the layout. Form3 points at the window the fixture owns,
// so a click in the main window reaches the same object the test inspects.
constexpr int kMemoLines = 38;

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so no row sees a
// window or clipboard text left by another.
class RulesWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void memoRefusesKeyboardEdits_data();
    void memoRefusesKeyboardEdits();
    void memoRefusesTypedInputMethodText();
    void memoRefusesDroppedText();
    void memoContextMenuOnlyCopiesAndSelects();
    void memoTextCanBeSelectedAndCopied();

    void opensWithTheFocusOnTheMemo();
    void showingTwiceOpensOneWindow();
    void closingKeepsTheWindowAndItsScrollPosition_data();
    void closingKeepsTheWindowAndItsScrollPosition();

    void warningEndsBeforeTheMemo();

private:
    void ShowRules();
    void SelectSomeText();
    void VerifyMemoUnchanged();

    // Owns the window under test; the global Form3 only borrows it between init and cleanup.
    std::unique_ptr<TForm3> rules_;
    // The memo's text as the window was built, the reference for both the unchanged check and the
    // copied text.
    QString rulesText_;
};

void RulesWindowTest::initTestCase()
{
    Application->Initialize();
}

void RulesWindowTest::init()
{
    rules_ = std::make_unique<TForm3>();
    Form3 = rules_.get();
    rulesText_ = rules_->Memo1->Text();
    // A known text on the clipboard gives the paste rows something to insert, and a cut that went
    // through would replace it.
    QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));
}

void RulesWindowTest::cleanup()
{
    // The global lets go first, so it never points at a freed window.
    Form3 = nullptr;
    rules_.reset();
}

void RulesWindowTest::ShowRules()
{
    rules_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(rules_.get()));
}

// A selection in the middle of the text, so that typing, cutting and deleting have something
// to act on.
void RulesWindowTest::SelectSomeText()
{
    // textCursor returns a copy: the two moves select characters 30 to 60 in that copy, with the
    // anchor at 30, and the memo shows the selection only after setTextCursor.
    QTextCursor cursor = rules_->Memo1->textCursor();
    cursor.setPosition(30);
    cursor.setPosition(60, QTextCursor::KeepAnchor);
    rules_->Memo1->setTextCursor(cursor);
    rules_->Memo1->setFocus();
}

void RulesWindowTest::VerifyMemoUnchanged()
{
    const TMemo& memo = *rules_->Memo1;
    QCOMPARE(memo.Text(), rulesText_);
    // Blocks are paragraphs, so wrapping does not change the count: 38 with the last one empty
    // means 37 lines, each ended by a line break.
    QCOMPARE(memo.blockCount(), kMemoLines);
    QVERIFY(memo.document()->lastBlock().text().isEmpty());
    // The modified flag also catches an edit that puts back the same characters, which the text
    // comparison cannot see.
    QVERIFY(!memo.document()->isModified());
}

void RulesWindowTest::memoRefusesKeyboardEdits_data()
{
    // Each row fills one of the two columns and leaves the other empty; the test skips the empty
    // one.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QKeySequence>("keys");

    QTest::newRow("Latin letters") << QStringLiteral("abc") << QKeySequence();
    QTest::newRow("Cyrillic letters") << QStringLiteral("ввод") << QKeySequence();
    QTest::newRow("space") << QStringLiteral(" ") << QKeySequence();
    QTest::newRow("Enter") << QString() << QKeySequence(Qt::Key_Return);
    QTest::newRow("Backspace") << QString() << QKeySequence(Qt::Key_Backspace);
    QTest::newRow("Delete") << QString() << QKeySequence(Qt::Key_Delete);
    QTest::newRow("Ctrl+Backspace") << QString() << QKeySequence(Qt::CTRL | Qt::Key_Backspace);
    QTest::newRow("Ctrl+Delete") << QString() << QKeySequence(Qt::CTRL | Qt::Key_Delete);
    // The two paste rows would insert the text init put on the clipboard in place of the
    // selection.
    QTest::newRow("paste Ctrl+V") << QString() << QKeySequence(Qt::CTRL | Qt::Key_V);
    QTest::newRow("paste Shift+Insert") << QString() << QKeySequence(Qt::SHIFT | Qt::Key_Insert);
    QTest::newRow("cut Ctrl+X") << QString() << QKeySequence(Qt::CTRL | Qt::Key_X);
    QTest::newRow("cut Shift+Delete") << QString() << QKeySequence(Qt::SHIFT | Qt::Key_Delete);
    QTest::newRow("undo Ctrl+Z") << QString() << QKeySequence(Qt::CTRL | Qt::Key_Z);
    QTest::newRow("redo Ctrl+Y") << QString() << QKeySequence(Qt::CTRL | Qt::Key_Y);
    QTest::newRow("redo Ctrl+Shift+Z")
        << QString() << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
}

void RulesWindowTest::memoRefusesKeyboardEdits()
{
    QFETCH(QString, typed);
    QFETCH(QKeySequence, keys);
    ShowRules();
    SelectSomeText();

    if (!typed.isEmpty())
        TypeText(rules_->Memo1, typed);
    if (!keys.isEmpty())
        QTest::keySequence(rules_->Memo1, keys);
    // Undo after the attempt must not bring back anything either.
    QTest::keySequence(rules_->Memo1, QKeySequence::Undo);

    VerifyMemoUnchanged();
    // A refused cut must not copy either: had Ctrl+X taken the 30 selected characters, they would
    // be here instead.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("вставка"));
}

void RulesWindowTest::memoRefusesTypedInputMethodText()
{
    ShowRules();
    SelectSomeText();

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("составной ввод"));
    // The event goes straight to the memo, without asking first whether it wants input method
    // text, so the memo itself has to turn it away.
    QApplication::sendEvent(rules_->Memo1, &commit);
    QVERIFY(!rules_->Memo1->inputMethodQuery(Qt::ImEnabled).toBool());

    VerifyMemoUnchanged();
}

void RulesWindowTest::memoRefusesDroppedText()
{
    ShowRules();
    // In a scroll area the viewport is the widget under the mouse, so the drag events go there and
    // not to the memo's frame.
    QWidget* viewport = rules_->Memo1->viewport();
    QVERIFY(!viewport->acceptDrops());

    // Even a drop delivered straight to the memo, past the refusal, changes nothing.
    QMimeData dragged;
    dragged.setText(QStringLiteral("брошенный текст"));
    const QPoint at = viewport->rect().center();
    // Enter, move and drop follow the order of a real drag. Both copy and move are offered, so a
    // refusal cannot come from a missing action.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(!enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QVERIFY(!move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);

    VerifyMemoUnchanged();
}

void RulesWindowTest::memoContextMenuOnlyCopiesAndSelects()
{
    ShowRules();
    SelectSomeText();
    // The caller owns the menu Qt returns. It is built after SelectSomeText because its copy entry
    // is enabled only while something is selected.
    const std::unique_ptr<QMenu> menu(rules_->Memo1->createStandardContextMenu());

    QStringList offered;
    for (QAction* action : menu->actions()) {
        // Disabled entries cannot be chosen, so an editing action may be present in the menu as
        // long as it is greyed out.
        if (action->isSeparator() || !action->isEnabled())
            continue;
        // Qt's object names do not depend on the interface language, unlike the entries' visible
        // texts.
        offered << action->objectName();
    }
    for (const char* edit : {"edit-undo", "edit-redo", "edit-cut", "edit-paste", "edit-delete"})
        QVERIFY2(!offered.contains(QLatin1String(edit)), edit);
    QVERIFY(offered.contains(QStringLiteral("edit-copy")));

    // Whatever the menu does offer leaves the text as it was.
    for (QAction* action : menu->actions())
        if (action->isEnabled())
            action->trigger();
    VerifyMemoUnchanged();
}

void RulesWindowTest::memoTextCanBeSelectedAndCopied()
{
    ShowRules();
    TMemo* memo = rules_->Memo1;
    memo->setFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The keyboard: the first line, then everything.
    QTest::keySequence(memo, QKeySequence::MoveToStartOfDocument);
    // This selects to the end of the displayed line, so the comparison below also needs the first
    // paragraph to fit the memo's width without wrapping.
    QTest::keySequence(memo, QKeySequence::SelectEndOfLine);
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), rulesText_.section(u'\n', 0, 0));

    QTest::keySequence(memo, QKeySequence::SelectAll);
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), rulesText_);

    // The mouse: a double click selects the word under it.
    QTextCursor inFirstWord = memo->textCursor();
    // Only the copied cursor moves. Position 2 lies between the second and third letters, well
    // inside the six-letter first word, so the click does not land on its edge.
    inFirstWord.setPosition(2);
    // cursorRect gives viewport coordinates, which is why the double click is sent to the
    // viewport.
    const QPoint onFirstWord = memo->cursorRect(inFirstWord).center();
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, onFirstWord);
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("Данный"));
    QTest::keySequence(memo, QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("Данный"));

    VerifyMemoUnchanged();
}

void RulesWindowTest::opensWithTheFocusOnTheMemo()
{
    ShowRules();
    // The window's own focusWidget names its focus child even while another window is active, so
    // this does not depend on activation.
    QCOMPARE(rules_->focusWidget(), rules_->Memo1);
    // Tab leaves the memo for the button and comes back: it never types a tab.
    QTest::keyClick(rules_->Memo1, Qt::Key_Tab);
    QCOMPARE(rules_->focusWidget(), rules_->Button1);
    QTest::keyClick(rules_->Button1, Qt::Key_Tab);
    QCOMPARE(rules_->focusWidget(), rules_->Memo1);
    VerifyMemoUnchanged();
}

void RulesWindowTest::showingTwiceOpensOneWindow()
{
    TForm1 main;
    // The click handlers work with the global, so it has to point at this local window before the
    // first click.
    Form1 = &main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    QTest::mouseClick(main.Button3, Qt::LeftButton);
    // With the main window in front again, the second click has to bring the rules window back,
    // not merely leave it there.
    main.activateWindow();
    QTest::mouseClick(main.Button3, Qt::LeftButton);

    int shown = 0;
    // Looking through all top-level widgets finds a second TForm3 even if no global points at it.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (dynamic_cast<TForm3*>(window) && window->isVisible())
            ++shown;
    QCOMPARE(shown, 1);
    QCOMPARE(Form3, rules_.get());
    QVERIFY(rules_->isVisible());
    // Brought to the front, and modeless: the main window still takes input.
    QTRY_COMPARE(QApplication::activeWindow(), rules_.get());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(main.isEnabled());
    // The local window dies with this function, so the global is cleared first.
    Form1 = nullptr;
}

void RulesWindowTest::closingKeepsTheWindowAndItsScrollPosition_data()
{
    QTest::addColumn<bool>("byOkButton");
    QTest::newRow("OK button") << true;
    QTest::newRow("close box") << false;
}

void RulesWindowTest::closingKeepsTheWindowAndItsScrollPosition()
{
    QFETCH(bool, byOkButton);
    ShowRules();
    QScrollBar* scroll = rules_->Memo1->verticalScrollBar();
    // With nothing to scroll the position would be 0 before and after, and the comparison at the
    // end would prove nothing.
    QVERIFY2(scroll->maximum() > 0, "the rules do not fill the memo");
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();
    QVERIFY(scrolled > 0);
    // Moves the window and makes it larger: one at (100, 100) of 300 by 200 goes to (120, 110) and
    // becomes 330 by 220. A window rebuilt or placed anew on showing would not match.
    const QRect moved = rules_->geometry().translated(20, 10).adjusted(0, 0, 30, 20);
    rules_->setGeometry(moved);

    // QPointer turns null if closing deletes the window; rules_ would keep the stale address. It
    // is therefore checked before rules_ is used again.
    const QPointer<TForm3> window(rules_.get());
    if (byOkButton)
        QTest::mouseClick(rules_->Button1, Qt::LeftButton);
    else
        QVERIFY(rules_->close());
    QVERIFY(window);
    QVERIFY(!rules_->isVisible());

    rules_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(rules_.get()));
    // The scroll bar pointer from before the close is still valid because the memo lived through
    // it.
    QCOMPARE(scroll->value(), scrolled);
    QCOMPARE(rules_->geometry(), moved);
    VerifyMemoUnchanged();
}

// The warning's labels, sized by their text, end before the memo, which lies above them.
void RulesWindowTest::warningEndsBeforeTheMemo()
{
    ShowRules();
    const TForm3& form = *rules_;
    // right() is the last column inside the label, so a label at 10 that is 100 wide ends at 109
    // and a memo starting at 110 passes.
    for (const TLabel* label : {form.Label3, form.Label4, form.Label5, form.Label6, form.Label7})
        QVERIFY2(label->geometry().right() < form.Memo1->x(), qPrintable(label->objectName()));
}

// The generated main creates the QApplication that the widgets need before it runs the tests.
QTEST_MAIN(RulesWindowTest)
#include "tst_rules_window.moc"

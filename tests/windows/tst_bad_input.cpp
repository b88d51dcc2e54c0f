// Malformed text in the main window's spin boxes and answer entry, put in by paste: what the
// boxes read, what they show once the focus leaves them, what New task then uses, and how
// Check takes any answer. And what the entries' undo history keeps of pastes over pastes.
#include "platform/forms/application.h"
#include "platform/runtime/random.h"
#include "src/Unit1.h"
#include "tests/support/generator.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>

#include <memory>

namespace {

constexpr std::uint32_t kSeed = 123456789;
constexpr int kMegabyte = 1 << 20;

QString Chars(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

// The number written with the digits of another script, whose zero is given.
QString InScript(const QString& number, char16_t zero)
{
    QString text;
    for (QChar digit : number)
        text.append(QChar(char16_t(zero + (digit.unicode() - u'0'))));
    return text;
}

// Counts the times a widget is hidden.
class HideCounter : public QObject {
public:
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

} // namespace

class BadInputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void spinBoxTakesPastedText_data();
    void spinBoxTakesPastedText();
    void checkComparesPastedAnswer_data();
    void checkComparesPastedAnswer();
    void undoHistoryStaysBounded_data();
    void undoHistoryStaysBounded();

private:
    void Paste(QLineEdit* editor, const QString& text);
    // The number New task draws next with the given number of digits.
    QString NextNumber(int digits) const;

    std::unique_ptr<TForm1> form_;
};

void BadInputTest::initTestCase()
{
    Application->Initialize();
}

void BadInputTest::init()
{
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    form_->SpinEdit3->SetValue(20);
    form_->Show();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void BadInputTest::cleanup()
{
    Form1 = nullptr;
    form_.reset();
}

void BadInputTest::Paste(QLineEdit* editor, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(editor->text().size(), text.size());
    QVERIFY(editor->text() == text);
}

QString BadInputTest::NextNumber(int digits) const
{
    return NextTaskNumber(RandSeed, digits);
}

void BadInputTest::spinBoxTakesPastedText_data()
{
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");     // what reading the box gives before the focus leaves it
    QTest::addColumn<QString>("shown"); // the box's text once the focus has left it

    const QString megabyteOfDigits(kMegabyte, u'7');
    const QString megabyteOfZeros(kMegabyte, u'0');

    // Digit count, 1 to 10.
    QTest::newRow("1 MB of digits") << 1 << megabyteOfDigits << 1 << megabyteOfDigits;
    QTest::newRow("1 MB of zeros, then 5")
        << 1 << megabyteOfZeros + "5" << 5 << megabyteOfZeros + "5";
    QTest::newRow("1 MB of zeros, then 15") << 1 << megabyteOfZeros + "15" << 15 << "10";
    QTest::newRow("beyond 32 bits") << 1 << "99999999999" << 1 << "99999999999";
    QTest::newRow("below the range") << 1 << "-3" << -3 << "1";
    QTest::newRow("tabs around") << 1 << "\t7\t" << 7 << "\t7\t";
    QTest::newRow("control character inside")
        << 1 << Chars({u'1', 0x01, u'0'}) << 1 << Chars({u'1', 0x01, u'0'});
    QTest::newRow("line feed after") << 1 << "7\n" << 1 << "7\n";
    QTest::newRow("nul after") << 1 << QString("7") + QChar(0) << 1 << QString("7") + QChar(0);
    QTest::newRow("right-to-left mark before")
        << 1 << Chars({0x200f, u'7'}) << 1 << Chars({0x200f, u'7'});
    QTest::newRow("right-to-left override")
        << 1 << Chars({0x202e, u'1', u'5', 0x202c}) << 1 << Chars({0x202e, u'1', u'5', 0x202c});
    QTest::newRow("arabic-indic digit") << 1 << Chars({0x0667}) << 1 << Chars({0x0667});
    QTest::newRow("fullwidth digits")
        << 1 << Chars({0xff11, 0xff15}) << 1 << Chars({0xff11, 0xff15});
    QTest::newRow("devanagari digit") << 1 << Chars({0x096d}) << 1 << Chars({0x096d});
    QTest::newRow("keycap emoji") << 1 << Chars({u'7', 0xfe0f, 0x20e3}) << 1
                                  << Chars({u'7', 0xfe0f, 0x20e3});
    QTest::newRow("lone high surrogate")
        << 1 << Chars({u'7', 0xd83d}) << 1 << Chars({u'7', 0xd83d});
    QTest::newRow("lone low surrogate") << 1 << Chars({0xde00, u'7'}) << 1 << Chars({0xde00, u'7'});

    // Show count, 1 to 5.
    QTest::newRow("show count above the range") << 2 << "9" << 9 << "5";
    QTest::newRow("show count zero") << 2 << "0" << 0 << "1";
    QTest::newRow("show count emoji")
        << 2 << Chars({0xd83d, 0xde00}) << 1 << Chars({0xd83d, 0xde00});
    QTest::newRow("show count with minus sign")
        << 2 << Chars({0x2212, u'3'}) << 1 << Chars({0x2212, u'3'});

    // Show duration, 20 to 900 ms.
    QTest::newRow("duration empty") << 3 << "" << 20 << "";
    QTest::newRow("duration above the range") << 3 << "99999" << 99999 << "900";
    QTest::newRow("duration below the range") << 3 << "+5" << 5 << "20";
    QTest::newRow("duration of 1 MB of digits") << 3 << megabyteOfDigits << 20 << megabyteOfDigits;
    QTest::newRow("duration in arabic-indic digits")
        << 3 << Chars({0x0665, 0x0660, 0x0660}) << 20 << Chars({0x0665, 0x0660, 0x0660});
}

// New task reads the box only after the focus has left it, as clicking the button takes it.
void BadInputTest::spinBoxTakesPastedText()
{
    QFETCH(int, box);
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, shown);

    TSpinEdit* const boxes[] = {form_->SpinEdit1, form_->SpinEdit2, form_->SpinEdit3};
    TSpinEdit* spin = boxes[box - 1];
    Paste(spin->Editor(), text);
    QCOMPARE(spin->Value(), value);

    RandSeed = kSeed;
    const int used = qBound(spin->MinValue(), value, spin->MaxValue());
    const int digits = box == 1 ? used : form_->SpinEdit1->Value();
    const int shows = box == 2 ? used : form_->SpinEdit2->Value();
    const int duration = box == 3 ? used : form_->SpinEdit3->Value();
    const QString number = NextNumber(digits);
    HideCounter counter;
    form_->Label9->installEventFilter(&counter);
    QElapsedTimer taken;
    taken.start();
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    const qint64 elapsed = taken.elapsed();

    QVERIFY(spin->Text() == shown);
    QCOMPARE(spin->Value(), used);
    QCOMPARE(form_->Label9->Caption(), number);
    QVERIFY(number.size() <= digits + 1);
    QCOMPARE(counter.hides, shows);
    // Only a lower bound: a busy machine makes the waits longer, never shorter. Each of the
    // task's 2K frames stays D from when it reached the screen, and each change is sent early by
    // what frames take to get there (at most D), so the last wait may end up to D early.
    QVERIFY2(elapsed >= qint64{2 * shows - 1} * duration, qPrintable(QString::number(elapsed)));
    QCOMPARE(QApplication::focusWidget(), form_->Edit1);
}

void BadInputTest::checkComparesPastedAnswer_data()
{
    // The answer is the number with text before and after it, its digits written in the
    // script whose zero is given.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("zero");
    QTest::addColumn<bool>("right");

    QTest::newRow("the number") << ""
                                << "" << int(u'0') << true;
    QTest::newRow("1 MB of blanks after") << "" << QString(kMegabyte, u' ') << int(u'0') << false;
    QTest::newRow("1 MB of digits after") << "" << QString(kMegabyte, u'1') << int(u'0') << false;
    QTest::newRow("control character before") << "\x01"
                                              << "" << int(u'0') << false;
    QTest::newRow("tab after") << ""
                               << "\t" << int(u'0') << false;
    QTest::newRow("line feed after") << ""
                                     << "\n"
                                     << int(u'0') << false;
    QTest::newRow("nul after") << "" << QString(QChar(0)) << int(u'0') << false;
    QTest::newRow("right-to-left mark before") << Chars({0x200f}) << "" << int(u'0') << false;
    QTest::newRow("right-to-left override around")
        << Chars({0x202e}) << Chars({0x202c}) << int(u'0') << false;
    QTest::newRow("arabic-indic digits") << ""
                                         << "" << 0x0660 << false;
    QTest::newRow("fullwidth digits") << ""
                                      << "" << 0xff10 << false;
    QTest::newRow("devanagari digits") << ""
                                       << "" << 0x0966 << false;
    QTest::newRow("emoji after") << "" << QString::fromUtf8("😀") << int(u'0') << false;
    QTest::newRow("combining mark after") << "" << Chars({0x0301}) << int(u'0') << false;
    QTest::newRow("lone high surrogate after") << "" << Chars({0xd83d}) << int(u'0') << false;
    QTest::newRow("lone low surrogate before") << Chars({0xde00}) << "" << int(u'0') << false;
}

void BadInputTest::checkComparesPastedAnswer()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, zero);
    QFETCH(bool, right);

    form_->SpinEdit1->SetValue(10);
    RandSeed = kSeed;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    const QString number = form_->Label9->Caption();
    QCOMPARE(number.size(), 10);

    const QString answer = before + InScript(number, char16_t(zero)) + after;
    QElapsedTimer taken;
    taken.start();
    Paste(form_->Edit1, answer);
    QTest::mouseClick(form_->Button5, Qt::LeftButton);
    if (answer.size() >= kMegabyte)
        qInfo("pasting and checking %lld characters took %lld ms", qlonglong(answer.size()),
              taken.elapsed());

    QCOMPARE(form_->Label6->Visible(), right);
    QCOMPARE(form_->Label7->Visible(), !right);
    QVERIFY(form_->Label9->Visible() != right);
    QCOMPARE(form_->Label9->Caption(), number);
    QVERIFY(form_->Edit1->Text() == answer);
}

void BadInputTest::undoHistoryStaysBounded_data()
{
    QTest::addColumn<int>("box"); // 0: the answer entry
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("newTask");

    QTest::newRow("entry") << 0 << 200'000 << 100 << false;
    QTest::newRow("spin box") << 3 << 200'000 << 100 << false;
    QTest::newRow("entry, then a new task") << 0 << 1000 << 1 << true;
}

// Select all and paste 200,000 characters, 100 times: undo reaches back only a few pastes, not
// all of them (each kept in full); and nothing once "Новое задание" has emptied the entry.
void BadInputTest::undoHistoryStaysBounded()
{
    QFETCH(int, box);
    QFETCH(int, size);
    QFETCH(int, times);
    QFETCH(bool, newTask);
    QLineEdit* editor =
        box == 0 ? static_cast<QLineEdit*>(form_->Edit1) : form_->SpinEdit3->Editor();
    const QString pasted(size, u'7');
    QGuiApplication::clipboard()->setText(pasted);
    editor->setFocus();
    for (int i = 0; i < times; ++i) {
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(editor->text().size(), pasted.size());
    if (newTask) {
        QVERIFY(editor->isUndoAvailable());
        QTest::mouseClick(form_->Button1, Qt::LeftButton);
    }
    int steps = 0;
    while (editor->isUndoAvailable() && steps < 200) {
        editor->undo();
        ++steps;
    }
    QVERIFY2(steps < (newTask ? 1 : 5), qPrintable(QString::number(steps)));
    // What is typed afterwards can be undone as before.
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, QStringLiteral("5"));
    QVERIFY(editor->isUndoAvailable());
}

QTEST_MAIN(BadInputTest)
#include "tst_bad_input.moc"

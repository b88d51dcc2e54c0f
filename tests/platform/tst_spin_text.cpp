// How a spin box reads its text and which typed characters it takes.
#include "platform/runtime/spin_text.h"

#include <QTest>

namespace {

// Two table-driven checks of the plain functions behind a spin box, run without a widget. Each
// _data slot fills a table, and Qt Test calls the slot of the matching name once per row, which
// fetches its columns by name. One test reads text as a number with 20 as the fallback; the other
// asks whether a single character is accepted when the separator is a comma. Text is passed as a
// view of the QString's own buffer, so the string must outlive the view.
std::u16string_view Utf16(const QString& text)
{
    // The size goes along with the pointer, so a NUL within the text does not cut the view short.
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

} // namespace

class SpinTextTest : public QObject {
    Q_OBJECT

private slots:
    void readsTextAsValue_data();
    void readsTextAsValue();
    void filtersTypedCharacters_data();
    void filtersTypedCharacters();
};

void SpinTextTest::readsTextAsValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // A minimum of 20, so that 20 stands for "no number".
    // clang-format off
    QTest::newRow("number") << "300" << 300;
    // 15 is below the 20 passed in and still comes back as 15: that argument is a fallback, not a
    // lower bound.
    QTest::newRow("out of range is not clamped") << "15" << 15;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("minus sign") << "-7" << -7;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("blanks around") << " \t42 " << 42;
    QTest::newRow("empty") << "" << 20;
    QTest::newRow("blank") << "   " << 20;
    QTest::newRow("lone plus") << "+" << 20;
    QTest::newRow("lone minus") << "-" << 20;
    QTest::newRow("two signs") << "--5" << 20;
    QTest::newRow("sign after digits") << "5-" << 20;
    QTest::newRow("decimal comma") << "3,5" << 20;
    QTest::newRow("decimal point") << "3.5" << 20;
    QTest::newRow("blank inside") << "1 000" << 20;
    QTest::newRow("letters") << "abc" << 20;
    QTest::newRow("hexadecimal") << "0x10" << 20;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and its negation would have
    // a wider type than the column.
    QTest::newRow("smallest") << "-2147483648" << -2147483647 - 1;
    QTest::newRow("beyond 32 bits") << "2147483648" << 20;
    QTest::newRow("below 32 bits") << "-2147483649" << 20;
    QTest::newRow("far beyond 64 bits") << "99999999999999999999999999" << 20;
    QTest::newRow("many zeros then a digit") << QString(1000, u'0') + u'9' << 9;
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("٣٠٠") << 20;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("３００") << 20;
    QTest::newRow("digit with combining mark") << QString::fromUtf8("5\u0301") << 20;
    // The explicit length 3 keeps what follows the NUL; without it the row would hold just "5".
    // The literal is split so that "\0" and "5" do not merge into one octal escape.
    QTest::newRow("nul inside") << QString::fromUtf8("5\0" "5", 3) << 20;
    QTest::newRow("a megabyte of digits") << QString(1 << 20, u'7') << 20;
    // clang-format on
}

void SpinTextTest::readsTextAsValue()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(SpinValueOf(Utf16(text), 20), value);
}

void SpinTextTest::filtersTypedCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("digit") << "7" << true;
    QTest::newRow("plus") << "+" << true;
    QTest::newRow("minus") << "-" << true;
    QTest::newRow("decimal separator") << "," << true;
    QTest::newRow("backspace") << "\b" << true;
    QTest::newRow("tab") << "\t" << true;
    QTest::newRow("ctrl+v") << "\x16" << true;
    QTest::newRow("escape") << "\x1b" << true;
    QTest::newRow("enter") << "\r" << false;
    QTest::newRow("line feed is a control character") << "\n" << true;
    QTest::newRow("point is not this separator") << "." << false;
    QTest::newRow("space") << " " << false;
    QTest::newRow("latin letter") << "a" << false;
    QTest::newRow("cyrillic letter") << QString::fromUtf8("ж") << false;
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("٣") << false;
    QTest::newRow("delete character") << QString(QChar(0x7f)) << false;
}

void SpinTextTest::filtersTypedCharacters()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    // Just the first UTF-16 unit is judged, so a row must hold one and may not be empty.
    QCOMPARE(IsAcceptedSpinChar(typed.at(0).unicode(), u','), accepted);
}

QTEST_GUILESS_MAIN(SpinTextTest)
#include "tst_spin_text.moc"

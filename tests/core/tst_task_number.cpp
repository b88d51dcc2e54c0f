// The task number and the generator it is drawn from.
#include "core/task_number.h"
#include "platform/runtime/random.h"

#include <QTest>

#include <vector>

// Checks the arithmetic from clock to number: a time of day becomes a seed, the generator steps
// RandSeed to a 32-bit state, and the state, taken as a fraction r of 2^32, is scaled by ten to
// the power of the digit count and rounded. Qt Test runs a slot that has a _data partner once for
// each row the partner adds. RandSeed is a shared global, so the tests that draw from the
// generator set it first.
class TaskNumberTest : public QObject {
    Q_OBJECT

private slots:
    void roundsHalfToEven_data();
    void roundsHalfToEven();
    void neighboursAtTenDigitsAreAboutTwoApart();
    void generatorFollowsItsSequence();
    void seedIsTheTimeOfDayInMilliseconds_data();
    void seedIsTheTimeOfDayInMilliseconds();
    void sameTimeOfDayGivesSameNumbers();
};

void TaskNumberTest::roundsHalfToEven_data()
{
    // Row values must have exactly the column's type, hence the u suffixes on the states.
    QTest::addColumn<quint32>("state");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0u << 1 << "0";
    QTest::newRow("just under 0.5") << 214748364u << 1 << "0";    // 0.4999999998
    QTest::newRow("just over 0.5") << 214748365u << 1 << "1";     // 0.5000000002
    QTest::newRow("tie 2.5 goes down") << (1u << 30) << 1 << "2"; // r = 0.25
    QTest::newRow("tie 7.5 goes up") << 3221225472u << 1 << "8";  // r = 0.75
    QTest::newRow("tie 5 exact") << (1u << 31) << 1 << "5";
    QTest::newRow("just under 9.5") << 4080218931u << 1 << "9";
    // 0.95 × 2^32 is 4080218931.2, so this is the first state past 9.5; it rounds to 10, one digit
    // more than asked for.
    QTest::newRow("from 9.5 on shows 10") << 4080218932u << 1 << "10";
    QTest::newRow("largest at one digit") << 0xFFFFFFFFu << 1 << "10";
    // 1000000 / 2^32 × 10^4 is about 2.33, and the text is not padded to four places.
    QTest::newRow("short number keeps no zeros") << 1000000u << 4 << "2";
    QTest::newRow("largest at ten digits") << 0xFFFFFFFFu << 10 << "9999999998";
    QTest::newRow("ten digits, r = 0.5") << (1u << 31) << 10 << "5000000000";
    QTest::newRow("ten digits, smallest step") << 1u << 10 << "2";
    // Counts outside 1..10 are the nearer bound: the number never overflows.
    QTest::newRow("forty digits are ten") << 0xFFFFFFFFu << 40 << "9999999998";
    QTest::newRow("no digits are one") << 0xFFFFFFFFu << 0 << "10";
    QTest::newRow("negative count is one") << 0xFFFFFFFFu << -7 << "10";
}

void TaskNumberTest::roundsHalfToEven()
{
    QFETCH(quint32, state);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(TaskNumberText(state, digits)), text);
}

void TaskNumberTest::neighboursAtTenDigitsAreAboutTwoApart()
{
    // One step of the state is worth 10^10 / 2^32, about 2.33, so rounded neighbours lie 2 or 3
    // apart: states 1 and 2 give 2 and 5. The last state is one short of the maximum, as state + 1
    // would otherwise wrap to 0.
    for (std::uint32_t state : {1u, 12345u, 0x80000000u, 0xFFFFFFFEu}) {
        const auto gap = TaskNumber(state + 1, 10) - TaskNumber(state, 10);
        QVERIFY2(gap == 2 || gap == 3, qPrintable(QString::number(gap)));
    }
}

void TaskNumberTest::generatorFollowsItsSequence()
{
    RandSeed = 0;
    QCOMPARE(NextRandomState(), 1u);
    // The first call left 1 in RandSeed, so this one gives 1 × 134775813 + 1.
    QCOMPARE(NextRandomState(), 134775814u);
    RandSeed = 0xFFFFFFFFu;
    // 2^32 − 134775813 + 1: the sequence wraps around modulo 2^32.
    QCOMPARE(NextRandomState(), 4160191484u);
}

void TaskNumberTest::seedIsTheTimeOfDayInMilliseconds_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("millisecond");
    QTest::addColumn<quint32>("seed");

    QTest::newRow("midnight") << 0 << 0 << 0 << 0 << 0u;
    QTest::newRow("last millisecond of the day") << 23 << 59 << 59 << 999 << 86399999u;
    // 10 × 3600000 + 53 × 60000 + 13 × 1000 + 7 = 39193007.
    QTest::newRow("morning") << 10 << 53 << 13 << 7 << 39193007u;
}

void TaskNumberTest::seedIsTheTimeOfDayInMilliseconds()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, millisecond);
    QFETCH(quint32, seed);
    SYSTEMTIME time{};
    // The date plays no part in the seed, so any year will do.
    time.wYear = 2026;
    time.wHour = static_cast<std::uint16_t>(hour);
    time.wMinute = static_cast<std::uint16_t>(minute);
    time.wSecond = static_cast<std::uint16_t>(second);
    time.wMilliseconds = static_cast<std::uint16_t>(millisecond);
    QCOMPARE(SeedFromTimeOfDay(time), seed);
}

void TaskNumberTest::sameTimeOfDayGivesSameNumbers()
{
    const auto numbers = [](SYSTEMTIME time) {
        // Reseeding on every call makes each list depend on its time alone, not on earlier draws.
        RandSeed = SeedFromTimeOfDay(time);
        std::vector<std::uint64_t> drawn;
        for (int digits : {1, 5, 10, 3, 7})
            drawn.push_back(TaskNumber(NextRandomState(), digits));
        return drawn;
    };
    // The weekday comes before the day of the month: 1 is Monday, 14 the date.
    SYSTEMTIME monday{2026, 12, 1, 14, 9, 30, 15, 250};
    SYSTEMTIME friday{2027, 3, 5, 19, 9, 30, 15, 250};
    SYSTEMTIME later{2026, 12, 1, 14, 9, 30, 15, 251};
    QCOMPARE(numbers(monday), numbers(friday));
    QVERIFY(numbers(monday) != numbers(later));

    // The clock really is read in UTC, to the millisecond.
    SYSTEMTIME now;
    GetSystemTime(&now);
    const auto utc = QDateTime::currentDateTimeUtc();
    QCOMPARE(now.wYear, utc.date().year());
    // Both sides are whole seconds since midnight; the margin of two covers the time between the
    // two clock readings.
    QVERIFY(qAbs(now.wHour * 3600 + now.wMinute * 60 + now.wSecond -
                 utc.time().msecsSinceStartOfDay() / 1000) <= 2);
}

QTEST_GUILESS_MAIN(TaskNumberTest)
#include "tst_task_number.moc"

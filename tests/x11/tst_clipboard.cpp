// The clipboard's text as a paste fetches it from another program on a real X server: whole or
// in increments, as UTF-8 or Latin-1 as the answer says, nothing for an answer that is not
// text, cut short past the bound, and given up on when the owner never answers or drips its
// text, with the event loop served all the while.
#include "child_process.h"
#include "desktop_peers.h"
#include "platform/forms/clipboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kLongest = 1'100'000;

std::string ServerDisplay()
{
    return qEnvironmentVariable("DISPLAY").toStdString();
}

} // namespace

class ClipboardTest : public QObject {
    Q_OBJECT

private slots:
    void fetchesTheOwnersText_data();
    void fetchesTheOwnersText();
    void stopsPastTheBound();
    void givesUpOnAnOwnerThatNeverAnswers();
    void givesUpOnADrippingOwnerAtTheDeadline();
};

void ClipboardTest::fetchesTheOwnersText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("delay"); // ms before each answer and each increment
    QTest::addColumn<QString>("pasted");

    const QString cyrillic(500'000, QChar(u'Ж'));
    // Three bytes of UTF-8 each: three times as many bytes as the bound counts characters.
    const QString euros(1'000'000, QChar(u'€'));
    QTest::newRow("whole") << "15" << int(ClipboardOwner::Way::kWhole) << 0 << "15";
    QTest::newRow("a megabyte in increments")
        << cyrillic << int(ClipboardOwner::Way::kIncrements) << 0 << cyrillic;
    QTest::newRow("three megabytes of UTF-8 within the bound")
        << euros << int(ClipboardOwner::Way::kIncrements) << 0 << euros;
    QTest::newRow("Latin-1 only") << "Zürich 15" << int(ClipboardOwner::Way::kLatin1Only) << 0
                                  << "Zürich 15";
    QTest::newRow("Latin-1 typed STRING whatever is asked")
        << "café ½" << int(ClipboardOwner::Way::kLatin1Typed) << 0 << "café ½";
    QTest::newRow("atoms where text was promised")
        << "15" << int(ClipboardOwner::Way::kNotText) << 0 << QString();
    // Each answer within the patience, the whole past it: the patience starts again with
    // each of them.
    QTest::newRow("every answer late")
        << "15" << int(ClipboardOwner::Way::kIncrements) << 1100 << "15";
}

void ClipboardTest::fetchesTheOwnersText()
{
    QFETCH(QString, text);
    QFETCH(int, way);
    QFETCH(int, delay);
    QFETCH(QString, pasted);
    const auto how = ClipboardOwner::Way(way);
    const bool latin1 =
        how == ClipboardOwner::Way::kLatin1Only || how == ClipboardOwner::Way::kLatin1Typed;
    const QByteArray bytes = latin1 ? text.toLatin1() : text.toUtf8();
    const ClipboardOwner owner(ServerDisplay(), bytes.toStdString(), how,
                               std::chrono::milliseconds(delay));
    const std::optional<QString> fetched = ClipboardText(QClipboard::Clipboard, kLongest);
    QVERIFY(fetched);
    QCOMPARE(fetched->size(), pasted.size());
    QVERIFY(*fetched == pasted);
}

// Four megabytes in increments: the fetch stops once the text is certainly too long for a
// paste, and says so, without reading the rest.
void ClipboardTest::stopsPastTheBound()
{
    const ClipboardOwner owner(ServerDisplay(), std::string(4 << 20, '7'),
                               ClipboardOwner::Way::kIncrements);
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::nullopt);
    QVERIFY(owner.Abandoned());
}

// The loop goes on while the owner is asked, and the fetch gives up after its patience.
void ClipboardTest::givesUpOnAnOwnerThatNeverAnswers()
{
    const SilentClipboardOwner owner(ServerDisplay());
    int ticks = 0;
    QTimer ticking;
    connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
    ticking.start(100);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::nullopt);
    QVERIFY2(waited.elapsed() >= kClipboardPatience.count(),
             qPrintable(QString::number(waited.elapsed())));
    // The loop ran throughout.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
}

// One byte every 1.7 s, each within the patience: the fetch ends at its deadline all the same.
void ClipboardTest::givesUpOnADrippingOwnerAtTheDeadline()
{
    const ClipboardOwner owner(ServerDisplay(), std::string(100, '7'),
                               ClipboardOwner::Way::kIncrements, 1700ms, 1);
    QElapsedTimer waited;
    waited.start();
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::nullopt);
    qInfo("gave up after %lld ms", waited.elapsed());
    QVERIFY2(waited.elapsed() >= kClipboardDeadline.count() - 100 &&
                 waited.elapsed() < kClipboardDeadline.count() + 1000,
             qPrintable(QString::number(waited.elapsed())));
}

int main(int argc, char** argv)
{
    const XvfbServer server;
    qputenv("DISPLAY", server.Display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    ClipboardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clipboard.moc"

// The clipboard's text as a paste fetches it from another program on a real X server: whole or
// in increments, as UTF-8 or Latin-1, cut short past the bound, and given up on when the owner
// never answers, with the event loop served all the while.
#include "child_process.h"
#include "desktop_peers.h"
#include "platform/forms/clipboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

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
};

void ClipboardTest::fetchesTheOwnersText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("way");

    const QString cyrillic(500'000, QChar(u'Ж'));
    QTest::newRow("whole") << "15" << int(ClipboardOwner::Way::kWhole);
    QTest::newRow("a megabyte in increments") << cyrillic << int(ClipboardOwner::Way::kIncrements);
    QTest::newRow("Latin-1 only") << "Zürich 15" << int(ClipboardOwner::Way::kLatin1Only);
}

void ClipboardTest::fetchesTheOwnersText()
{
    QFETCH(QString, text);
    QFETCH(int, way);
    const auto how = ClipboardOwner::Way(way);
    const QByteArray bytes =
        how == ClipboardOwner::Way::kLatin1Only ? text.toLatin1() : text.toUtf8();
    const ClipboardOwner owner(ServerDisplay(), bytes.toStdString(), how);
    QCOMPARE(ClipboardText(QClipboard::Clipboard, kLongest), std::optional<QString>(text));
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

// The About window: the addresses its links hand to the desktop, silence when the desktop
// cannot open them, one window however often it is opened, and links that leave their
// caption readable.
#include "author_settings.h"
#include "child_process.h"
#include "platform/forms/application.h"
#include "tests/support/windows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Set in the environment of a child run of this program that clicks the links for real.
constexpr char kChildVariable[] = "TSIFMIG_TEST_LINK_CHILD";
// Where a stand-in launcher writes each address it is handed, one a line.
constexpr char kLaunchLogVariable[] = "TSIFMIG_TEST_LAUNCH_LOG";
constexpr char kBegin[] = "<links clicked>";
constexpr char kEnd[] = "<links done>";

const QString kSiteUrl = QStringLiteral("http://" TSIFMIG_AUTHOR_SITE);
const QString kMailUrl = QStringLiteral("mailto:" TSIFMIG_AUTHOR_EMAIL);

// What a user sees of the window: whether it is open, where, its texts and the focused control.
struct WindowState {
    bool visible = false;
    QRect geometry;
    QStringList texts;
    QWidget* focus = nullptr;

    static WindowState Of(const TForm2& form)
    {
        WindowState state{form.isVisible(), form.geometry(), {}, form.focusWidget()};
        for (const QLabel* label : form.findChildren<QLabel*>())
            state.texts << label->text() + u'@' + QString::number(label->isVisible());
        for (const QPushButton* button : form.findChildren<QPushButton*>())
            state.texts << button->text();
        return state;
    }

    bool operator==(const WindowState&) const = default;
};

// Opens the About window as the user does, from the main window.
bool ShowAbout()
{
    Form1->Show();
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    return QTest::qWaitForWindowExposed(Form2);
}

// The child run: clicks both links with no handler of the test's own, so that the desktop
// services take them, and reports through its exit code whether the window stayed as it was
// (0), changed (1) or never opened (2).
// Everything the clicks print lies between the two marks on standard error.
int RunLinkChild()
{
    const Windows windows;
    if (!ShowAbout())
        return 2;
    const WindowState before = WindowState::Of(*Form2);
    std::fprintf(stderr, "%s\n", kBegin);
    std::fflush(stderr);
    QTest::mouseClick(Form2->Label12, Qt::LeftButton);
    QTest::mouseClick(Form2->Label13, Qt::LeftButton);
    // A launcher runs on its own: wait until it has written both addresses.
    const QString log = qEnvironmentVariable(kLaunchLogVariable);
    QElapsedTimer waited;
    waited.start();
    while (!log.isEmpty() && waited.elapsed() < 20000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly) && file.readAll().count('\n') >= 2)
            break;
        QThread::msleep(20);
    }
    QTest::qWait(100);
    std::fprintf(stderr, "%s\n", kEnd);
    std::fflush(stderr);
    return WindowState::Of(*Form2) == before ? 0 : 1;
}

} // namespace

// Receives the addresses the desktop services would hand to a browser or mail program.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    void Open(const QUrl& url) { urls << url.toString(QUrl::FullyEncoded); }
};

class AboutWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void linkHandsItsAddressToTheDesktop_data();
    void linkHandsItsAddressToTheDesktop();
    void linksAnswerTheMouseOnly();
    void failedLaunchIsSilent_data();
    void failedLaunchIsSilent();
    void openingTwiceShowsOneWindowAndOkHidesIt();
    void linksCoverOnlyTheBlanksOfTheirCaption();

private:
    UrlRecorder recorder_;
};

void AboutWindowTest::initTestCase()
{
    for (const char* scheme : {"http", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder_, "Open");
}

void AboutWindowTest::init()
{
    recorder_.urls.clear();
    QVERIFY(ShowAbout());
}

void AboutWindowTest::cleanupTestCase()
{
    for (const char* scheme : {"http", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void AboutWindowTest::linkHandsItsAddressToTheDesktop_data()
{
    QTest::addColumn<TLabel * TForm2::*>("link");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("url");
    QTest::newRow("site") << &TForm2::Label12 << QStringLiteral(TSIFMIG_AUTHOR_SITE) << kSiteUrl;
    QTest::newRow("mail") << &TForm2::Label13 << QStringLiteral(TSIFMIG_AUTHOR_EMAIL) << kMailUrl;
}

void AboutWindowTest::linkHandsItsAddressToTheDesktop()
{
    QFETCH(TLabel * TForm2::*, link);
    QFETCH(QString, shown);
    QFETCH(QString, url);
    TLabel* label = Form2->*link;
    QCOMPARE(label->text(), shown);
    const WindowState before = WindowState::Of(*Form2);

    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(recorder_.urls, QStringList{url});
    QCOMPARE(WindowState::Of(*Form2), before);

    // A second click opens it again.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(recorder_.urls, (QStringList{url, url}));
}

void AboutWindowTest::linksAnswerTheMouseOnly()
{
    QCOMPARE(Form2->focusWidget(), Form2->Button1);
    for (TLabel* link : {Form2->Label12, Form2->Label13}) {
        QCOMPARE(link->focusPolicy(), Qt::NoFocus);
        QVERIFY2(!link->testAttribute(Qt::WA_SetCursor), "the pointer changes over the link");
        QTest::mouseClick(link, Qt::RightButton);
        QTest::mouseClick(link, Qt::MiddleButton);
        // A press on the link released off it, the user having thought better of it.
        QTest::mousePress(link, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 4, 2));
    }
    // Tab and the keys that press a focused control never reach a link.
    for (int key : {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Tab}) {
        QTest::keyClick(Form2->focusWidget(), Qt::Key(key));
        QCOMPARE(Form2->focusWidget(), Form2->Button1);
    }
    QTest::keyClick(Form2->Button1, Qt::Key_Space);
    QVERIFY(recorder_.urls.isEmpty());
}

void AboutWindowTest::failedLaunchIsSilent_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("launcherInstalled");
    QTest::newRow("a platform that cannot open links") << QStringLiteral("offscreen") << false;
    QTest::newRow("X, no program to open links") << QStringLiteral("xcb") << false;
    QTest::newRow("X, the launcher fails noisily") << QStringLiteral("xcb") << true;
}

// Runs this program again with no handler of its own, where the only launcher on the path is
// missing or complains on both of its output streams and fails. On X the child runs on an X
// server of its own, so that the desktop services hand the links to xdg-open.
void AboutWindowTest::failedLaunchIsSilent()
{
    QFETCH(QString, platform);
    QFETCH(bool, launcherInstalled);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString log = bin.filePath(QStringLiteral("launched.txt"));
    // The signals the launcher started with ignored, from its status in /proc.
    const QString ignored = bin.filePath(QStringLiteral("ignored.txt"));
    if (launcherInstalled) {
        QFile launcher(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\n"
                       "while read -r name value; do\n"
                       "    [ \"$name\" = SigIgn: ] && printf '%s\\n' \"$value\" >> '" +
                       QFile::encodeName(ignored) +
                       "'\n"
                       "done < /proc/$$/status\n"
                       "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                       "echo \"opening $1\"\n"
                       "printf '%s\\n' \"$1\" >> \"$" +
                       QByteArray(kLaunchLogVariable) + "\"\nexit 3\n");
        launcher.close();
        QVERIFY(launcher.setPermissions(launcher.permissions() | QFile::ExeOwner));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "DISPLAY"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("PATH"), bin.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    if (launcherInstalled)
        environment.insert(QString::fromLatin1(kLaunchLogVariable), log);

    std::optional<XvfbServer> server;
    if (platform == u"xcb") {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        server.emplace(800, 600);
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server->Display()));
    }

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    server.reset();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);

    const qsizetype begin = output.indexOf(QLatin1String(kBegin));
    const qsizetype end = output.indexOf(QLatin1String(kEnd));
    QVERIFY2(begin >= 0 && end > begin, qPrintable(output));
    const qsizetype from = begin + qsizetype(std::strlen(kBegin)) + 1;
    QCOMPARE(output.mid(from, end - from), QString());
    QVERIFY2(child.exitCode() != 2, "the window did not open");
    QVERIFY2(child.exitCode() == 0, "the window changed");
    if (launcherInstalled) {
        QFile launched(log);
        QVERIFY2(launched.open(QIODevice::ReadOnly), "the launcher was not started");
        // Each address once. The two launchers run side by side, detached, so either may write
        // first.
        QStringList addresses = QString::fromUtf8(launched.readAll()).split(u'\n');
        addresses.sort();
        QStringList expected{QString(), kMailUrl, kSiteUrl};
        expected.sort();
        QCOMPARE(addresses, expected);
        // The program ignores SIGPIPE, so that a display gone away cannot kill it; a browser or
        // mail program started from it must not inherit that.
        QFile launcherSignals(ignored);
        QVERIFY2(launcherSignals.open(QIODevice::ReadOnly), "the launcher's signals were not read");
        const QList<QByteArray> masks = launcherSignals.readAll().trimmed().split('\n');
        QCOMPARE(masks.size(), 2);
        for (const QByteArray& mask : masks)
            QVERIFY2((mask.toULongLong(nullptr, 16) & (1ULL << (SIGPIPE - 1))) == 0,
                     "the launcher started with SIGPIPE ignored");
    }
}

void AboutWindowTest::openingTwiceShowsOneWindowAndOkHidesIt()
{
    TForm2* const about = Form2;
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QCOMPARE(Form2, about);
    QVERIFY(about->isVisible());
    int aboutWindows = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        aboutWindows += dynamic_cast<TForm2*>(window) ? 1 : 0;
    QCOMPARE(aboutWindows, 1);

    QTest::mouseClick(about->Button1, Qt::LeftButton);
    QVERIFY(!about->isVisible());
    QVERIFY(Form1->isVisible());

    // The close box hides it too, and it comes back as it was.
    QVERIFY(ShowAbout());
    QCOMPARE(Form2, about);
    QVERIFY(about->close());
    QVERIFY(!about->isVisible());
    QVERIFY(ShowAbout());
    QVERIFY(about->isVisible());
    QCOMPARE(about->Label12->text(), QStringLiteral(TSIFMIG_AUTHOR_SITE));
}

// The link labels lie over "Сайт:  ...  Почта:  ..." and must cover its blanks only.
void AboutWindowTest::linksCoverOnlyTheBlanksOfTheirCaption()
{
    const TLabel& caption = *Form2->Label11;
    const QString text = caption.text();
    const QFontMetricsF metrics(caption.font());
    for (const TLabel* link : {Form2->Label12, Form2->Label13}) {
        const qreal from = link->x() - caption.x();
        const qreal to = from + link->width();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qreal left = metrics.horizontalAdvance(text.left(i));
            const qreal right = metrics.horizontalAdvance(text.left(i + 1));
            if (!text[i].isSpace() && right > from && left < to)
                QFAIL(qPrintable(link->objectName() + QStringLiteral(" hides \"") + text[i] +
                                 QStringLiteral("\" of its caption")));
        }
    }
}

int main(int argc, char** argv)
{
    const QApplication application(argc, argv);
    Application->Initialize();
    if (qEnvironmentVariableIsSet(kChildVariable))
        return RunLinkChild();
    const Windows windows;
    AboutWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_about_window.moc"

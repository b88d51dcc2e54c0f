// The windows under a desktop's own colours: every text that reads well on the light face and
// entries the windows were designed on reads well under a dark desktop palette too, and under a
// light one the windows follow the desktop.
//
// The desktop's palette is read when Qt starts, so each desktop gets a process of its own on an
// X server of the test's: the test runs itself with TSIFMIG_CONTRAST_REPORT set and a KDE
// colour scheme in a home of its own (Qt reads the scheme from kdeglobals), and that run renders
// every control and writes the contrast of its text against what lies behind it.
#include "child_process.h"
#include "platform/forms/application.h"
#include "platform/forms/look.h"
#include "tests/support/windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr auto kReportVariable = "TSIFMIG_CONTRAST_REPORT";

// Breeze's light and dark schemes, as the desktop writes them into kdeglobals.
constexpr auto kBreezeLight = "[Colors:Button]\nBackgroundNormal=239,240,241\n"
                              "ForegroundNormal=35,38,41\n"
                              "[Colors:View]\nBackgroundNormal=252,252,252\n"
                              "ForegroundNormal=35,38,41\n"
                              "[Colors:Window]\nBackgroundNormal=239,240,241\n"
                              "ForegroundNormal=35,38,41\n"
                              "[Colors:Selection]\nBackgroundNormal=61,174,233\n"
                              "ForegroundNormal=252,252,252\n";
constexpr auto kBreezeDark = "[Colors:Button]\nBackgroundNormal=49,54,59\n"
                             "ForegroundNormal=252,252,252\n"
                             "[Colors:View]\nBackgroundNormal=27,30,32\n"
                             "ForegroundNormal=252,252,252\n"
                             "[Colors:Window]\nBackgroundNormal=49,54,59\n"
                             "ForegroundNormal=252,252,252\n"
                             "[Colors:Selection]\nBackgroundNormal=61,174,233\n"
                             "ForegroundNormal=252,252,252\n";

QPalette Palette(QColor face, QColor entries)
{
    QPalette palette(face);
    palette.setColor(QPalette::Base, entries);
    return palette;
}

// The contrast of a text against its ground in a rendering: the ground is the commonest colour,
// the text the pixel that stands out from it most.
double TextContrast(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            std::tie(ground, most) = std::pair(it.key(), it.value());
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ContrastRatio(QColor(it.key()), QColor(ground)));
    return best;
}

// The widget that draws a control's text and how far in from its edges the text lies, clear of
// frames and bevels.
std::pair<QWidget*, int> TextArea(QWidget* control)
{
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        return {memo->viewport(), 0};
    if (auto* inner = control->findChild<QLineEdit*>())
        return {inner, 2};
    if (qobject_cast<QLineEdit*>(control))
        return {control, 3};
    if (qobject_cast<QAbstractButton*>(control))
        return {control, 4};
    return {control, 0};
}

bool ShowsText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return !label->text().isEmpty();
    return qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
           qobject_cast<QPlainTextEdit*>(control) || control->findChild<QLineEdit*>();
}

// Renders every control that shows text, hidden ones included, and writes what it measured.
int ReportContrasts(const QString& path)
{
    int argc = 1;
    char name[] = "tst_dark_palette";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const QColor desktopFace = QApplication::palette().color(QPalette::Button);
    Application->Initialize();
    Windows windows;
    windows.main.Label9->SetCaption(QStringLiteral("8765432109"));
    windows.main.Edit1->setText(QStringLiteral("8765432109"));
    QJsonObject contrasts;
    const std::pair<const char*, TForm*> forms[] = {
        {"Form1", &windows.main}, {"Form2", &windows.about}, {"Form3", &windows.rules}};
    for (auto [key, form] : forms) {
        form->Show();
        if (!QTest::qWaitForWindowExposed(form))
            return 2;
        for (QWidget* control : form->findChildren<QWidget*>()) {
            if (control->objectName().isEmpty() || control->parentWidget() != form ||
                !ShowsText(control))
                continue;
            const auto [area, inset] = TextArea(control);
            const QImage image = area->grab()
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32)
                                     .copy(area->rect().adjusted(inset, inset, -inset, -inset));
            contrasts[QLatin1StringView(key) + u'/' + control->objectName()] = TextContrast(image);
        }
    }
    const QJsonObject report{{"desktopFace", desktopFace.name()},
                             {"face", QApplication::palette().color(QPalette::Button).name()},
                             {"entries", QApplication::palette().color(QPalette::Base).name()},
                             {"contrasts", contrasts}};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(QJsonDocument(report).toJson());
    return 0;
}

} // namespace

class DarkPaletteTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void contrastRatioFollowsWcag_data();
    void contrastRatioFollowsWcag();
    void windowPaletteKeepsTheDesignWhereTheDesktopsWouldNotRead_data();
    void windowPaletteKeepsTheDesignWhereTheDesktopsWouldNotRead();
    void darkDesktopLeavesEveryTextLegible();
    void lightDesktopIsFollowed();

private:
    QJsonObject Run(const char* scheme);

    std::optional<XvfbServer> server_;
    QTemporaryDir scratch_;
    QJsonObject designed_;
    QJsonObject light_;
    QJsonObject dark_;
};

// Without a scheme Qt's own palette applies: the light one the windows were designed on.
QJsonObject DarkPaletteTest::Run(const char* scheme)
{
    const QString home = scratch_.filePath(QString::number(qHash(QByteArray(scheme))));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QFile kdeglobals(home + QStringLiteral("/.config/kdeglobals"));
    if (!kdeglobals.open(QIODevice::WriteOnly))
        return {};
    kdeglobals.write(scheme);
    kdeglobals.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_DIRS", "KDEHOME", "WAYLAND_DISPLAY", "DESKTOP_SESSION",
                             "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"),
                       *scheme ? QStringLiteral("KDE") : QStringLiteral("X-Generic"));
    environment.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server_->Display()));
    const QString report = home + QStringLiteral("/report.json");
    environment.insert(QString::fromLatin1(kReportVariable), report);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QCoreApplication::applicationFilePath(), {});
    if (!run.waitForFinished(60'000) || run.exitCode() != 0)
        return {};
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void DarkPaletteTest::initTestCase()
{
    QVERIFY(scratch_.isValid());
    try {
        server_.emplace();
    } catch (const std::exception& error) {
        QSKIP(error.what());
    }
    designed_ = Run("");
    light_ = Run(kBreezeLight);
    dark_ = Run(kBreezeDark);
    for (const QJsonObject* report : {&designed_, &light_, &dark_})
        QVERIFY(!(*report)["contrasts"].toObject().isEmpty());
    // The schemes were read: otherwise the cases below would test nothing.
    QCOMPARE(light_["desktopFace"].toString(), QStringLiteral("#eff0f1"));
    QCOMPARE(dark_["desktopFace"].toString(), QStringLiteral("#31363b"));
}

void DarkPaletteTest::contrastRatioFollowsWcag_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("ground");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(0, 0, 255) << QColor(0, 0, 255) << 1.0;
    QTest::newRow("just enough grey") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("just too light grey") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("blue on Qt's face") << QColor(0, 0, 255) << QColor(0xef, 0xef, 0xef) << 7.47;
}

void DarkPaletteTest::contrastRatioFollowsWcag()
{
    QFETCH(QColor, text);
    QFETCH(QColor, ground);
    QFETCH(double, ratio);
    QVERIFY2(std::abs(ContrastRatio(text, ground) - ratio) < 0.01,
             qPrintable(QString::number(ContrastRatio(text, ground))));
}

void DarkPaletteTest::windowPaletteKeepsTheDesignWhereTheDesktopsWouldNotRead_data()
{
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("entries");
    QTest::addColumn<bool>("designed");
    QTest::newRow("Breeze") << QColor(239, 240, 241) << QColor(252, 252, 252) << false;
    QTest::newRow("Adwaita") << QColor(246, 245, 244) << QColor(255, 255, 255) << false;
    QTest::newRow("grey face, blue still 5.1:1")
        << QColor(200, 200, 200) << QColor(255, 255, 255) << false;
    QTest::newRow("darker grey face, blue 4.1:1")
        << QColor(180, 180, 180) << QColor(255, 255, 255) << true;
    QTest::newRow("Breeze Dark") << QColor(49, 54, 59) << QColor(27, 30, 32) << true;
    QTest::newRow("high contrast, black") << QColor(0, 0, 0) << QColor(0, 0, 0) << true;
    QTest::newRow("light face, dark entries")
        << QColor(239, 240, 241) << QColor(27, 30, 32) << true;
    QTest::newRow("dark face, light entries")
        << QColor(49, 54, 59) << QColor(255, 255, 255) << true;
}

void DarkPaletteTest::windowPaletteKeepsTheDesignWhereTheDesktopsWouldNotRead()
{
    QFETCH(QColor, face);
    QFETCH(QColor, entries);
    QFETCH(bool, designed);
    const QPalette design = Palette(QColor(0xef, 0xef, 0xef), Qt::white);
    const QPalette desktop = Palette(face, entries);
    QCOMPARE(WindowPalette(desktop, design) == design, designed);
    QCOMPARE(WindowPalette(desktop, design) == desktop, !designed);
}

// A text that reads at 4.5:1 as designed does so on the dark desktop; one that reads worse even
// as designed (lime on the light face) is no worse than designed.
void DarkPaletteTest::darkDesktopLeavesEveryTextLegible()
{
    const QJsonObject designed = designed_["contrasts"].toObject();
    const QJsonObject dark = dark_["contrasts"].toObject();
    QCOMPARE(dark.keys(), designed.keys());
    for (const QString& control : designed.keys()) {
        const double want = std::min(4.5, designed[control].toDouble() * 0.97);
        const double got = dark[control].toDouble();
        qInfo("%s: %.2f:1 as designed, %.2f:1 on the dark desktop", qPrintable(control),
              designed[control].toDouble(), got);
        QVERIFY2(got >= want, qPrintable(control + u' ' + QString::number(got)));
    }
}

void DarkPaletteTest::lightDesktopIsFollowed()
{
    QCOMPARE(light_["face"].toString(), QStringLiteral("#eff0f1"));
    QCOMPARE(light_["entries"].toString(), QStringLiteral("#fcfcfc"));
}

int main(int argc, char** argv)
{
    if (const QString path = qEnvironmentVariable(kReportVariable); !path.isEmpty())
        return ReportContrasts(path);
    QCoreApplication application(argc, argv);
    DarkPaletteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dark_palette.moc"

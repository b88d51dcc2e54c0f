// The windows on a screen of twice the density (QT_SCALE_FACTOR=2) against the same windows at
// the usual density: the same layout in scaled pixels, pictures drawn from their dense
// renderings rather than stretched, and no text cut off that fits at the usual density.
//
// Each density needs a process of its own, as the scale is fixed when Qt starts; the test runs
// itself once per scale with TSIFMIG_GRAB_DIR set, and that run grabs every window into the
// directory and writes what it measured beside the pictures.
#include "platform/forms/application.h"
#include "tests/support/windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace {

// Runs in two roles chosen in main: a child grabs the windows to PNG files and writes report.json,
// and the parent compares the results of two such children without opening a window itself. The
// parent's initTestCase has to finish first, as it fills the directories and reports, indexed by
// scale, that the test functions read. Rectangles and text sizes in the reports are in scaled
// pixels while the PNG files are in device pixels, so a rectangle is doubled before it cuts a
// piece out of the dense grab.
constexpr auto kGrabDirVariable = "TSIFMIG_GRAB_DIR";
const QStringList kForms = {QStringLiteral("Form1"), QStringLiteral("Form2"),
                            QStringLiteral("Form3")};

// What a control's text needs and what it is given, in scaled pixels.
QJsonObject TextFit(const QWidget& widget, const QString& text)
{
    // The text is measured as a single line, so a label that wraps can need more width than it
    // has; textsFitAsAtTheUsualDensity then leaves its width out.
    const QFontMetrics metrics(widget.font());
    return {{"text", text},
            {"needWidth", metrics.horizontalAdvance(text)},
            {"needHeight", metrics.height()},
            {"width", widget.contentsRect().width()},
            {"height", widget.contentsRect().height()}};
}

QJsonObject Describe(TForm& form)
{
    QJsonArray controls;
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        // Controls are matched between the two reports by name, so one without a name could not be
        // looked up.
        if (widget->objectName().isEmpty())
            continue;
        const QRect r = widget->geometry();
        QJsonObject control{{"name", widget->objectName()},
                            {"rect", QJsonArray{r.x(), r.y(), r.width(), r.height()}},
                            {"picture", dynamic_cast<TImage*>(widget) != nullptr}};
        // A label without text gets no "fit" entry, and the text test passes over controls that
        // lack one.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty())
            control["fit"] = TextFit(*label, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            control["fit"] = TextFit(*button, button->text());
        controls.append(control);
    }
    return {{"width", form.width()}, {"height", form.height()}, {"controls", controls}};
}

// Grabs every window and the application icon as they are drawn at this process's scale.
int GrabWindows(const QString& directory)
{
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "tst_high_dpi";
    char* argv[] = {name, nullptr};
    // Qt reads QT_SCALE_FACTOR here, and widgets may be created only once this object exists.
    QApplication application(argc, argv);
    Application->Initialize();
    Windows windows;
    QJsonObject report;
    // The keys serve as names of the PNG files and of the report entries, and must equal those in
    // kForms and AddFormRows.
    const std::pair<const char*, TForm*> forms[] = {
        {"Form1", &windows.main}, {"Form2", &windows.about}, {"Form3", &windows.rules}};
    for (auto [key, form] : forms) {
        form->Show();
        // A nonzero result, 2 here and 3 below, reaches the parent as the exit code, and
        // initTestCase fails on it.
        if (!QTest::qWaitForWindowExposed(form))
            return 2;
        form->grab().toImage().save(QDir(directory).filePath(QLatin1StringView(key) + ".png"));
        report[QLatin1StringView(key)] = Describe(*form);
    }
    const qreal ratio = windows.main.devicePixelRatioF();
    // The size is in scaled pixels: at ratio 2 this asks for 64 × 64 device pixels, which
    // iconCarriesItsOwnDetail checks.
    QApplication::windowIcon()
        .pixmap(QSize(32, 32), ratio)
        .toImage()
        .save(QDir(directory).filePath(QStringLiteral("icon.png")));
    report["devicePixelRatio"] = ratio;
    QFile file(QDir(directory).filePath(QStringLiteral("report.json")));
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(QJsonDocument(report).toJson());
    return 0;
}

QImage Crop(const QImage& image, const QRect& rect)
{
    return image.copy(rect).convertToFormat(QImage::Format_RGB32);
}

// Mean difference of two images of one size, per channel, 0..255.
double MeanDifference(const QImage& a, const QImage& b)
{
    // Expects b to be at least as large as a. If every pixel differs by 30 in one channel alone,
    // the result is 30 / 3 = 10. For an empty image it is 0 / 0, not a number, so a caller's "less
    // than" check fails.
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
        }
    }
    return total / (3.0 * a.width() * a.height());
}

// How much an image changes within each 2 × 2 block of pixels: the detail that a bitmap of half
// the size, stretched, lacks (none when stretched by repeating pixels, little when smoothed).
double Detail(const QImage& image)
{
    double total = 0;
    int blocks = 0;
    // Blocks start at even coordinates, so each covers exactly the four pixels that one pixel
    // becomes when doubled. An odd last row or column is left out.
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            // Starting from the opposite ends lets the first pixel set both bounds. Greys of 10,
            // 10, 50 and 200 add 190 to the total.
            int low = 255, high = 0;
            for (QRgb p : {image.pixel(x, y), image.pixel(x + 1, y), image.pixel(x, y + 1),
                           image.pixel(x + 1, y + 1)}) {
                low = std::min(low, qGray(p));
                high = std::max(high, qGray(p));
            }
            total += high - low;
            ++blocks;
        }
    }
    return total / blocks;
}

QImage Upscaled(const QImage& image)
{
    return image.scaled(image.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect RectOf(const QJsonObject& control)
{
    // The order is the one Describe writes. For an empty object each element reads as 0, so a
    // control that was not found gives a rectangle of zero size at the origin.
    const QJsonArray r = control["rect"].toArray();
    return {r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()};
}

QRect Doubled(const QRect& r)
{
    // The position doubles along with the size: 32 × 32 at (10, 5) becomes 64 × 64 at (20, 10).
    return {r.x() * 2, r.y() * 2, r.width() * 2, r.height() * 2};
}

} // namespace

class HighDpiTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void windowsKeepTheirLayout_data();
    void windowsKeepTheirLayout();
    void downscaledWindowsMatchTheUsualDensity_data();
    void downscaledWindowsMatchTheUsualDensity();
    void picturesCarryTheirOwnDetail();
    void iconCarriesItsOwnDetail();
    void textsFitAsAtTheUsualDensity();

private:
    void AddFormRows();
    QJsonObject Form(int scale, const QString& form) const
    {
        return report_[scale][form].toObject();
    }
    QImage Grab(int scale, const QString& name) const
    {
        // Reads the file anew at each call; the image is null if it cannot be loaded.
        return QImage(dirs_[scale].filePath(name + QStringLiteral(".png")));
    }
    QJsonObject Control(int scale, const QString& form, const QString& name) const;

    // Both arrays are indexed by the scale itself, 1 or 2. The directories are removed with the
    // test object, so the grabs stay readable through all test functions.
    QTemporaryDir dirs_[3];
    QJsonObject report_[3];
};

// Qt Test calls this before the other functions and skips them if a check here fails, so they can
// rely on both reports being loaded.
void HighDpiTest::initTestCase()
{
    for (int scale : {1, 2}) {
        QVERIFY(dirs_[scale].isValid());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This variable sends the child's main into GrabWindows; without it the child would run
        // the tests and start children in turn.
        environment.insert(QString::fromLatin1(kGrabDirVariable), dirs_[scale].path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(), {});
        // False if the child could not be started or is still running after a minute.
        QVERIFY(run.waitForFinished(60'000));
        QCOMPARE(run.exitCode(), 0);
        QFile file(dirs_[scale].filePath(QStringLiteral("report.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        report_[scale] = QJsonDocument::fromJson(file.readAll()).object();
        // Confirms that the child really drew at the requested scale; otherwise two runs at one
        // density would be compared.
        QCOMPARE(report_[scale]["devicePixelRatio"].toDouble(), double(scale));
    }
}

void HighDpiTest::AddFormRows()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("main") << "Form1";
    QTest::newRow("about") << "Form2";
    QTest::newRow("rules") << "Form3";
}

// Gives the first control of that name, or an empty object if there is none.
QJsonObject HighDpiTest::Control(int scale, const QString& form, const QString& name) const
{
    for (const auto& value : Form(scale, form)["controls"].toArray())
        if (value.toObject()["name"].toString() == name)
            return value.toObject();
    return {};
}

void HighDpiTest::windowsKeepTheirLayout_data()
{
    AddFormRows();
}

// The same window in scaled pixels, and exactly twice as many device pixels.
void HighDpiTest::windowsKeepTheirLayout()
{
    QFETCH(QString, form);
    const QJsonObject usual = Form(1, form);
    const QJsonObject dense = Form(2, form);
    QCOMPARE(dense["width"], usual["width"]);
    QCOMPARE(dense["height"], usual["height"]);
    // Grabs are in device pixels: a window of 300 × 200 has to give 600 × 400 at scale 2.
    QCOMPARE(Grab(2, form).size(), Grab(1, form).size() * 2);
    for (const auto& value : usual["controls"].toArray()) {
        const QString name = value.toObject()["name"].toString();
        QCOMPARE(RectOf(Control(2, form, name)), RectOf(value.toObject()));
    }
}

void HighDpiTest::downscaledWindowsMatchTheUsualDensity_data()
{
    AddFormRows();
}

void HighDpiTest::downscaledWindowsMatchTheUsualDensity()
{
    QFETCH(QString, form);
    const QImage usual = Grab(1, form).convertToFormat(QImage::Format_RGB32);
    const QImage downscaled =
        Grab(2, form)
            .scaled(usual.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    const double difference = MeanDifference(usual, downscaled);
    qInfo("%s: mean difference %.2f of 255", qPrintable(form), difference);
    // The mean is taken over the whole window: a tenth of its area off by 60 in every channel
    // already gives 6 and fails.
    QVERIFY2(difference < 6, qPrintable(QString::number(difference)));
}

// A picture drawn from its dense rendering shows detail that its usual rendering, stretched to
// the same size, lacks; and shrunk back it is the same picture.
void HighDpiTest::picturesCarryTheirOwnDetail()
{
    int pictures = 0;
    for (const QString& form : kForms) {
        for (const auto& value : Form(1, form)["controls"].toArray()) {
            const QJsonObject control = value.toObject();
            if (!control["picture"].toBool())
                continue;
            ++pictures;
            // The rectangle from the usual report serves both grabs, which relies on the layout
            // being equal at both scales.
            const QRect rect = RectOf(control);
            const QImage usual = Crop(Grab(1, form), rect);
            const QImage dense = Crop(Grab(2, form), Doubled(rect));
            const QImage stretched = Upscaled(usual);
            const double detail = Detail(dense);
            const double stretchedDetail = Detail(stretched);
            const double difference = MeanDifference(
                usual, dense.scaled(usual.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            qInfo("%s/%s: detail %.2f against %.2f stretched; shrunk back, difference %.2f",
                  qPrintable(form), qPrintable(control["name"].toString()), detail, stretchedDetail,
                  difference);
            // With a detail of 10 in the dense picture, the stretched one has to stay below 8.
            QVERIFY2(detail > 1.25 * stretchedDetail, qPrintable(control["name"].toString()));
            QVERIFY2(difference < 8, qPrintable(control["name"].toString()));
        }
    }
    // Without this the test would pass if no control were reported as a picture.
    QVERIFY(pictures > 0);
}

void HighDpiTest::iconCarriesItsOwnDetail()
{
    const QImage usual = Grab(1, QStringLiteral("icon")).convertToFormat(QImage::Format_ARGB32);
    const QImage dense = Grab(2, QStringLiteral("icon")).convertToFormat(QImage::Format_ARGB32);
    // The sizes are checked first so that the dense icon and the stretched one, both 64 × 64, are
    // measured over the same number of blocks.
    QCOMPARE(usual.size(), QSize(32, 32));
    QCOMPARE(dense.size(), QSize(64, 64));
    const double detail = Detail(dense);
    const double stretchedDetail = Detail(Upscaled(usual));
    qInfo("icon: detail %.2f against %.2f stretched", detail, stretchedDetail);
    QVERIFY(detail > 1.25 * stretchedDetail);
}

// Whatever text fits its control at the usual density fits it at twice the density.
void HighDpiTest::textsFitAsAtTheUsualDensity()
{
    for (const QString& form : kForms) {
        for (const auto& value : Form(1, form)["controls"].toArray()) {
            const QJsonObject usual = value.toObject()["fit"].toObject();
            if (usual.isEmpty())
                continue;
            const QString name = value.toObject()["name"].toString();
            const QJsonObject dense = Control(2, form, name)["fit"].toObject();
            const QString where = form + QLatin1Char('/') + name;
            // Width and height are judged separately. A text needing 90 of 100 pixels at the usual
            // density must fit at the double one; one needing 120 of 100 is not held to it.
            if (usual["needWidth"].toInt() <= usual["width"].toInt())
                QVERIFY2(dense["needWidth"].toInt() <= dense["width"].toInt(), qPrintable(where));
            if (usual["needHeight"].toInt() <= usual["height"].toInt())
                QVERIFY2(dense["needHeight"].toInt() <= dense["height"].toInt(), qPrintable(where));
        }
    }
}

int main(int argc, char** argv)
{
    // Decided before any application object exists, as a process may have only one and GrabWindows
    // creates its own QApplication.
    if (const QString directory = qEnvironmentVariable(kGrabDirVariable); !directory.isEmpty())
        return GrabWindows(directory);
    // Also needed by initTestCase, which asks it for the path of the executable to start again.
    QCoreApplication application(argc, argv);
    HighDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_high_dpi.moc"

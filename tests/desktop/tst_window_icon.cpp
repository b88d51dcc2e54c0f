// The icon every window offers the desktop (_NET_WM_ICON), read back from the X server: the
// program's 32 × 32 icon as it is, and its renderings of the other sizes, each at its own size,
// so that a taskbar or a window switcher that wants 48, 64 or 128 pixels need not stretch a
// small picture. The other sizes follow the first frame, so as not to hold it up.
#include "child_process.h"
#include "platform/desktop/picture.h"
#include "platform/forms/application.h"
#include "platform/forms/controls.h"
#include "tests/support/windows.h"

#include <QApplication>
#include <QImage>
#include <QMap>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

// The images of a window's _NET_WM_ICON by their size.
QMap<int, QImage> OfferedIcons(QWidget& window)
{
    QMap<int, QImage> icons;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), xcb_disconnect);
    const char name[] = "_NET_WM_ICON";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection.get(),
                              xcb_intern_atom(connection.get(), 1, sizeof name - 1, name), nullptr),
        std::free);
    if (!atom)
        return icons;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection.get(),
                               xcb_get_property(connection.get(), 0,
                                                static_cast<xcb_window_t>(window.winId()),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 20),
                               nullptr),
        std::free);
    if (!property)
        return icons;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(property.get()));
    const qsizetype length = xcb_get_property_value_length(property.get()) / 4;
    for (qsizetype at = 0; at + 2 <= length;) {
        const int width = int(data[at]);
        const int height = int(data[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + qsizetype(width) * height > length)
            break;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, data[at + qsizetype(y) * width + x]);
        at += qsizetype(width) * height;
        icons[width] = image;
    }
    return icons;
}

// Whether two images show the same picture: the same size and, colours weighted by their
// opacity, the same pixels give or take the rounding of a conversion.
bool SamePicture(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    const QImage p = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage q = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < p.height(); ++y) {
        for (int x = 0; x < p.width(); ++x) {
            const QRgb u = p.pixel(x, y);
            const QRgb v = q.pixel(x, y);
            for (int shift : {0, 8, 16, 24})
                if (std::abs(int((u >> shift) & 0xff) - int((v >> shift) & 0xff)) > 1)
                    return false;
        }
    }
    return true;
}

} // namespace

class WindowIconTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyWindowOffersTheIconAtEverySize_data();
    void everyWindowOffersTheIconAtEverySize();

private:
    std::optional<Windows> windows_;
};

void WindowIconTest::initTestCase()
{
    windows_.emplace();
}

void WindowIconTest::everyWindowOffersTheIconAtEverySize_data()
{
    QTest::addColumn<TForm*>("form");
    QTest::newRow("main") << static_cast<TForm*>(Form1);
    QTest::newRow("about") << static_cast<TForm*>(Form2);
    QTest::newRow("rules") << static_cast<TForm*>(Form3);
}

void WindowIconTest::everyWindowOffersTheIconAtEverySize()
{
    QFETCH(TForm*, form);
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // The sizes beyond MAINICON follow the first frame.
    QMap<int, QImage> icons;
    QTRY_COMPARE((icons = OfferedIcons(*form)).keys(), (QList<int>{16, 24, 32, 48, 64, 128}));
    QVERIFY(SamePicture(icons[32], ReadPng(QStringLiteral(":/MAINICON"))));
    for (int size : {16, 24, 48, 64, 128})
        QVERIFY2(SamePicture(icons[size], ReadPng(QStringLiteral(":/icons/%1.png").arg(size))),
                 qPrintable(QString::number(size)));
}

int main(int argc, char** argv)
{
    std::optional<XvfbServer> server;
    try {
        server.emplace();
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server->Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    Application->Initialize();
    WindowIconTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_icon.moc"

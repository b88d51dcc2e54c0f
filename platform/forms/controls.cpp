// The plain controls a form is built from.
#include "controls.h"

#include "application.h"
#include "paste_limit.h"

#include "platform/desktop/picture.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <chrono>
#include <limits>

namespace {

// How long a release of Space waits for the press X sends with a repeat; they come together.
constexpr std::chrono::milliseconds kRepeatPairWindow{30};

} // namespace

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setWordWrap(false);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    if (autoSize_ && testAttribute(Qt::WA_WState_Polished))
        FitToText();
}

// A label fits itself once it is polished and its window is shown: measuring needs its font
// loaded, and the windows built hidden at start-up need not wait for that (Qt polishes every
// widget soon after it is created, shown or not).
void TLabel::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    if (autoSize_ && testAttribute(Qt::WA_WState_Polished))
        FitToText();
}

bool TLabel::event(QEvent* event)
{
    const bool handled = QLabel::event(event);
    const bool polished = testAttribute(Qt::WA_WState_Polished);
    if (autoSize_ && (event->type() == QEvent::Show ||
                      (event->type() == QEvent::Polish && window()->isVisible()) ||
                      (event->type() == QEvent::FontChange && polished)))
        FitToText();
    return handled;
}

void TLabel::FitToText()
{
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(text()), metrics.height());
}

void TLabel::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    pressed_ = false;
    event->accept();
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = pressed_ && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (clicked && OnClick)
        Application->RunHandler(OnClick);
}

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        if (OnClick)
            Application->RunHandler(OnClick);
    });
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat()) {
        click();
        return;
    }
    if (event->key() == Qt::Key_Space && spaceRelease_) {
        // The press that pairs with the release: the key is held and repeats.
        if (*spaceRelease_ == event->timestamp())
            spaceRelease_.reset();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// X repeats a held key as a release and a press with the same time, and Qt tells such a release
// from the key's real one only when the press is already in its queue (it is not, for instance,
// for keys held back during a task). A release of Space clicks once no press of its time came
// with it.
void TButton::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Space || !isDown()) {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    if (event->isAutoRepeat())
        return;
    // Only X repeats keys so.
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11) {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    const quint64 time = event->timestamp();
    spaceRelease_ = time;
    QTimer::singleShot(kRepeatPairWindow, this, [this, time] { SpaceReleased(time); });
}

void TButton::SpaceReleased(quint64 time)
{
    if (spaceRelease_ != time)
        return;
    spaceRelease_.reset();
    if (!isDown())
        return;
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QPushButton::keyReleaseEvent(&release);
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    LimitPastes(*this);
}

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TImage::LoadPicture(const QString& path)
{
    path_ = path;
    pixmapRatio_ = 0;
    update();
}

void TImage::FitToPicture()
{
    // The size is in the picture's header: it need not be decoded for it.
    QImageReader reader(path_, "png");
    reader.setAutoDetectImageFormat(false);
    if (const QSize size = reader.size(); size.isValid())
        resize(size);
}

const QPixmap& TImage::PixmapFor(qreal devicePixelRatio)
{
    const qreal wanted = devicePixelRatio > 1.0 ? 2.0 : 1.0;
    if (pixmapRatio_ != wanted) {
        const QFileInfo info(path_);
        const QString dense =
            info.path() + u'/' + info.completeBaseName() + QStringLiteral("@2x.") + info.suffix();
        const bool useDense = wanted > 1.0 && QFile::exists(dense);
        pixmap_ = QPixmap::fromImage(ReadPng(useDense ? dense : path_));
        pixmap_.setDevicePixelRatio(useDense ? 2.0 : 1.0);
        pixmapRatio_ = wanted;
    }
    return pixmap_;
}

void TImage::paintEvent(QPaintEvent*)
{
    if (path_.isEmpty())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, PixmapFor(devicePixelRatioF()));
}

// The plain controls a form is built from.
#include "controls.h"

#include "application.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <limits>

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
    QPushButton::keyPressEvent(event);
}

namespace {

// Looks at what an entry is about to take from the clipboard, the selection or a drop before
// Qt inserts it: once inserted, a text of many megabytes costs hundreds of megabytes of layout
// and undo history. A paste within the bound is made here, with the text already fetched: the
// clipboard's owner is asked only once.
class PasteLimit : public QObject {
public:
    explicit PasteLimit(QLineEdit& entry) : QObject(&entry), entry_(entry) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return false;
            Paste(QClipboard::Clipboard);
            return true;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::MiddleButton ||
                !QGuiApplication::clipboard()->supportsSelection())
                return false;
            // The selection goes where the pointer is, not over the entry's own selection.
            entry_.deselect();
            entry_.setCursorPosition(
                entry_.cursorPositionAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
            Paste(QClipboard::Selection);
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasText() || !TooLong(drop->mimeData()->text().size()))
                return false;
            Application->Beep();
            drop->ignore();
            return true;
        }
        case QEvent::ContextMenu:
            ShowMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        default:
            return false;
        }
    }

private:
    bool TooLong(qsizetype pasted) const
    {
        return entry_.text().size() - entry_.selectedText().size() + pasted > kLongestPastedText;
    }

    void Paste(QClipboard::Mode mode)
    {
        if (entry_.isReadOnly())
            return;
        const QString text = QGuiApplication::clipboard()->text(mode);
        if (TooLong(text.size()))
            Application->Beep();
        else if (!text.isEmpty() || entry_.hasSelectedText())
            entry_.insert(text);
    }

    // Qt's own menu, with its paste made here.
    void ShowMenu(const QPoint& where)
    {
        QMenu* menu = entry_.createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction* action : menu->actions())
            if (action->objectName() == QStringLiteral("edit-paste")) {
                action->disconnect();
                connect(action, &QAction::triggered, &entry_,
                        [this] { Paste(QClipboard::Clipboard); });
            }
        menu->popup(where);
    }

    QLineEdit& entry_;
};

} // namespace

void LimitPastes(QLineEdit& entry)
{
    entry.installEventFilter(new PasteLimit(entry));
}

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    LimitPastes(*this);
}

QImage ReadPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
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

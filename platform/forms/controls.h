// The plain controls a form is built from: label, push button, single-line entry and picture.
// Each is a Qt widget with the small set of operations handlers use.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

// What a control does when clicked, run through the application so that handlers never nest.
using TNotifyEvent = std::function<void()>;

// Text on one line from the top edge of its rectangle, on an opaque background, clipped.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent);

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption);
    bool Visible() const { return isVisibleTo(parentWidget()); }
    // Showing a label that is shown already does nothing: no second show event.
    void Show()
    {
        if (!Visible())
            setVisible(true);
    }
    void Hide() { setVisible(false); }
    void SetAutoSize(bool autoSize);

    TNotifyEvent OnClick;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The second press of a double-click: no click of its own.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void FitToText();

    bool autoSize_ = false;
    bool pressed_ = false;
};

// A push button: clicked by the mouse and, when focused, by Space (at its release) or Enter.
class TButton : public QPushButton {
public:
    explicit TButton(QWidget* parent);

    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void SpaceReleased(quint64 time);

    // A release of Space that may yet prove to be the key's auto-repeat, by its time.
    std::optional<quint64> spaceRelease_;
};

// A single-line entry with no length limit for what is typed, and a bound on what is pasted.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* parent);

    QString Text() const { return text(); }
    // Empties the entry and its undo history with it.
    void Clear() { setText(QString()); }
};

// A picture drawn at its natural size from the top left corner; on a dense screen the
// "@2x" variant of its resource is drawn instead, when there is one.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent);

    void LoadPicture(const QString& path);
    // Sizes the control to the picture, keeping its top left corner.
    void FitToPicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QPixmap& PixmapFor(qreal devicePixelRatio);

    QString path_;
    QPixmap pixmap_;
    qreal pixmapRatio_ = 0;
};

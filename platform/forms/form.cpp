// The base of every window.
#include "form.h"

#include "application.h"
#include "look.h"
#include "platform/presentation/presentation_clock.h"

#include <QCloseEvent>
#include <QCoreApplication>

TForm::TForm()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
}

void TForm::ApplyWindow(const char* caption, Bounds outer, const TFontDescription& font,
                        TColor color)
{
    setWindowTitle(QString::fromUtf8(caption));
    ApplyFont(*this, font);
    ApplyBackground(*this, color);
    resize(outer.width - 2 * kFrameWidth, outer.height - 2 * kFrameWidth - kCaptionHeight);
    move(outer.left, outer.top);
}

void TForm::Show()
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TForm::Refresh()
{
    PresentationClock::Instance().Commit(*this);
}

bool TForm::event(QEvent* event)
{
    // Every paint of the window is a frame to the display path, not only those of Refresh.
    if (event->type() != QEvent::UpdateRequest)
        return QWidget::event(event);
    auto& clock = PresentationClock::Instance();
    clock.BeginPaint(*this);
    const bool handled = QWidget::event(event);
    clock.EndPaint(*this);
    return handled;
}

QWidget* TForm::ActiveControl() const
{
    return focusWidget();
}

void TForm::SetActiveControl(QWidget* control)
{
    control->setFocus(Qt::OtherFocusReason);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        PresentationClock::Instance().Prepare(*this);
        shown_ = true;
        if (initialFocus_)
            initialFocus_->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TForm::Close()
{
    closingByProgram_ = true;
    close();
    closingByProgram_ = false;
}

void TForm::closeEvent(QCloseEvent* event)
{
    // On X11 Qt holds the window manager's close request back with the user input; on other
    // platforms it arrives at once, and would take the window away in the middle of a task.
    // Ending the application closes every window, and that is not held.
    if (Application->InHandler() && !closingByProgram_ && !Application->Terminated()) {
        event->ignore();
        Application->HoldClose(this);
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted() && Application->MainForm() == this)
        Application->Terminate();
}

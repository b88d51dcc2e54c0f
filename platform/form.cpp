// The base of every window.
#include "form.h"

#include "application.h"
#include "display.h"
#include "look.h"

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
    show();
    raise();
    activateWindow();
}

void TForm::Refresh()
{
    const auto started = FrameClock::now();
    // Controls that were shown, hidden or changed ask for their repaint through posted events:
    // deliver those, paint everything that is out of date into the window and send it to the
    // display server. Repainting what did not change would only delay the frame (the 96 px
    // title alone takes most of a millisecond, being drawn from its outlines).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
    SyncWithDisplay();
    NoteFrame(started, FrameClock::now());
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
        shown_ = true;
        if (initialFocus_)
            initialFocus_->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TForm::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && Application->MainForm() == this)
        Application->Terminate();
}

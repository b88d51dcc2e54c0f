// The base of every window: caption, outer bounds, window font and colour, and the operations
// handlers use (Show, Close, Refresh, ActiveControl).
#pragma once

#include "description.h"

#include <QWidget>

class TForm : public QWidget {
public:
    TForm();

    // Makes the window visible, restoring it if it was minimised, and brings it to the front.
    void Show();
    // Closes the window: the main window ends the application, any other one is hidden. A
    // close requested from outside (the close box, the window manager) while a handler waits
    // is carried out once the handler has returned.
    void Close();
    // Brings the window on the display up to date at once: whatever changed since it was last
    // painted is painted now, and when this returns the pixels are at the display server. A
    // Sleep that follows counts from when the display path reports them on the screen
    // (presentation_clock.h).
    void Refresh();

    QWidget* ActiveControl() const;
    void SetActiveControl(QWidget* control);

    // Window properties from a description; the outer bounds include the frame, which is
    // 4 px on each side with a 19 px caption bar.
    void ApplyWindow(const char* caption, Bounds outer, const TFontDescription& font, TColor color);
    void SetInitialFocus(QWidget* control) { initialFocus_ = control; }

    static constexpr int kFrameWidth = 4;
    static constexpr int kCaptionHeight = 19;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* initialFocus_ = nullptr;
    bool shown_ = false;
    bool closingByProgram_ = false;
};

// A read-only memo: multi-line text with a vertical scroll bar, wrapped at the right edge. Its
// text can be selected with the mouse and the keyboard and copied; no user action edits it.
#pragma once

#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);

    QString Text() const { return toPlainText(); }

    // Read-only mode alone still takes text committed by an input method.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
};

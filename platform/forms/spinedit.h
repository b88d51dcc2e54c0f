// A one-line numeric entry with a pair of arrow buttons at its right edge.
//
// Unlike a QSpinBox it keeps whatever text it is given: typed characters are filtered (digits,
// signs, the decimal separator and control characters; anything else beeps), pasted text is
// not. Reading a text that is no number gives the minimum, and the text is brought into range
// only when the box loses the focus.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class TSpinEdit : public QWidget {
public:
    explicit TSpinEdit(QWidget* parent);

    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    int Increment() const { return increment_; }
    void SetRange(int minValue, int maxValue);
    void SetIncrement(int increment) { increment_ = increment; }

    // The text as a number; the minimum when it is none. Reading does not clamp.
    int Value() const;
    // Shows the value, clamped to the range.
    void SetValue(long long value);

    QString Text() const;
    void SetText(const QString& text);

    // The entry inside the box, which holds the text and the keyboard focus.
    QLineEdit* Editor() const { return editor_; }
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

    void Step(int direction);
    // What losing the focus does: a value outside the range is replaced by the nearer bound.
    // Clicks run it too, as text can change without the focus leaving the box (a drop, a
    // click handled while the window is inactive, a screen reader's press).
    void BringIntoRange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The wheel steps the value, one step a notch, and gives the box the focus.
    void wheelEvent(QWheelEvent* event) override;

private:
    QToolButton* MakeArrow(Qt::ArrowType arrow, int direction);
    void Layout();

    QLineEdit* editor_;
    QToolButton* up_;
    QToolButton* down_;
    int minValue_ = 0;
    int maxValue_ = 0;
    int increment_ = 1;
    // What the wheel turned short of a whole notch (high-resolution wheels and touchpads).
    int wheelRemainder_ = 0;
};

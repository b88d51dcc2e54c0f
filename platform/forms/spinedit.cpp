// A one-line numeric entry with arrow buttons that keeps the text it is given.
#include "spinedit.h"

#include "application.h"
#include "controls.h"
#include "paste_limit.h"
#include "platform/runtime/spin_text.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QWheelEvent>

#include <limits>

namespace {

constexpr int kArrowWidth = 15;
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;

// The view borrows the string's buffer, so the QString must outlive it. In Value() the temporary
// text lasts until the end of the full expression, which covers the call.
std::u16string_view Utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QWidget(parent), editor_(new QLineEdit(this)), up_(MakeArrow(Qt::UpArrow, +1)),
      down_(MakeArrow(Qt::DownArrow, -1))
{
    // QLineEdit cuts text at 32767 characters by default; the bound on pastes is set by
    // LimitPastes instead.
    editor_->setMaxLength(std::numeric_limits<int>::max());
    LimitPastes(*editor_);
    // Qt runs the filter installed last first, so this box sees each key before the paste filter
    // does. Ctrl+V must pass through here with false to reach it.
    editor_->installEventFilter(this);
    setFocusProxy(editor_);
    // A screen reader says the new value, whatever changed the text.
    connect(editor_, &QLineEdit::textChanged, this, [this] {
        if (!QAccessible::isActive())
            return;
        QAccessibleValueChangeEvent changed(this, Value());
        QAccessible::updateAccessibility(&changed);
    });
    Layout();
}

QToolButton* TSpinEdit::MakeArrow(Qt::ArrowType arrow, int direction)
{
    auto* button = new QToolButton(this);
    button->setArrowType(arrow);
    // An arrow that took the focus would make the entry lose it, and BringIntoRange would rewrite
    // the text before the step.
    button->setFocusPolicy(Qt::NoFocus);
    // While an arrow is held, Qt emits clicked at each repeat, so Step runs first after 400 ms and
    // then every 100 ms.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(kRepeatDelayMs);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    button->setIconSize(QSize(7, 4));
    button->setAccessibleName(direction > 0 ? QStringLiteral("Больше") : QStringLiteral("Меньше"));
    connect(button, &QToolButton::pressed, this,
            [this] { editor_->setFocus(Qt::MouseFocusReason); });
    connect(button, &QToolButton::clicked, this, [this, direction] { Step(direction); });
    return button;
}

void TSpinEdit::SetRange(int minValue, int maxValue)
{
    // The text is left alone: a value outside the new range stays until a step, SetValue or
    // BringIntoRange.
    minValue_ = minValue;
    maxValue_ = maxValue;
}

int TSpinEdit::Value() const
{
    return SpinValueOf(Utf16(editor_->text()), minValue_);
}

void TSpinEdit::SetValue(long long value)
{
    editor_->setText(QString::number(ClampSpinValue(value, minValue_, maxValue_)));
}

QString TSpinEdit::Text() const
{
    return editor_->text();
}

void TSpinEdit::SetText(const QString& text)
{
    editor_->setText(text);
}

void TSpinEdit::Step(int direction)
{
    // The sum is made in long long, as a value near the limits of int would overflow before
    // SetValue could clamp it. With a range of 1 to 10 and "50" in the entry, a step down makes
    // 49, which is shown as 10.
    SetValue(static_cast<long long>(Value()) + static_cast<long long>(direction) * increment_);
}

void TSpinEdit::BringIntoRange()
{
    const int value = Value();
    // Text that is no number reads as the minimum, so it counts as in range and stays as typed.
    if (value != ClampSpinValue(value, minValue_, maxValue_))
        SetValue(value);
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != editor_)
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            Step(key->key() == Qt::Key_Up ? +1 : -1);
            return true;
        }
        // Keys that type nothing (arrows, Home, Delete) go through, and so do Ctrl shortcuts
        // such as copy and paste: they type control characters, which are taken.
        const QString typed = key->text();
        if (typed.isEmpty() || typed == QChar(0x7f) || key->modifiers() & Qt::ControlModifier)
            return false;
        const char16_t separator = QLocale().decimalPoint().at(0).unicode();
        // One key press can bring several characters; a single refused one drops them all.
        for (QChar c : typed) {
            if (!IsAcceptedSpinChar(c.unicode(), separator)) {
                Application->Beep();
                return true;
            }
        }
        return false;
    }
    // The box's own context menu takes the focus for as long as it is open: that is not the
    // focus leaving the box.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        BringIntoRange();
    return false;
}

void TSpinEdit::wheelEvent(QWheelEvent* event)
{
    constexpr int kNotch = QWheelEvent::DefaultDeltasPerStep;
    // Turns add up until they make a notch of 120: three turns of 50 give one step and leave 30.
    // Division truncates towards zero, so turning back works alike, leaving -30.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / kNotch;
    wheelRemainder_ -= notches * kNotch;
    event->accept();
    if (notches == 0)
        return;
    editor_->setFocus(Qt::MouseFocusReason);
    Step(notches);
}

void TSpinEdit::resizeEvent(QResizeEvent*)
{
    Layout();
}

void TSpinEdit::Layout()
{
    const int arrowsLeft = width() - kArrowWidth;
    editor_->setGeometry(0, 0, arrowsLeft, height());
    // The lower arrow takes the odd pixel: a height of 21 splits into 10 and 11.
    const int upHeight = height() / 2;
    up_->setGeometry(arrowsLeft, 0, kArrowWidth, upHeight);
    down_->setGeometry(arrowsLeft, upHeight, kArrowWidth, height() - upHeight);
}

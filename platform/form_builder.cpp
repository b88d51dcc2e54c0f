// The parts of building a window that do not depend on the form class.
#include "form_builder.h"

namespace form_builder {

void ApplyCommon(QWidget& control, const char* name, Bounds bounds,
                 const std::optional<TFontDescription>& font, int tabOrder)
{
    control.setObjectName(QString::fromUtf8(name));
    control.setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
    // A control without a font of its own is left with the one it was created with.
    if (font)
        ApplyFont(control, *font);
    // Only a negative position changes the focus policy; from 0 up, the control keeps the policy
    // its own class gave it.
    if (tabOrder < 0)
        control.setFocusPolicy(Qt::NoFocus);
}

void ApplyLabel(TLabel& label, const char* text, const std::optional<TColor>& background,
                TAlignment alignment, bool autoSize)
{
    label.setText(QString::fromUtf8(text));
    if (background)
        ApplyBackground(label, *background);
    label.setAlignment(Qt::AlignTop |
                       (alignment == TAlignment::Left ? Qt::AlignLeft : Qt::AlignHCenter));
    label.SetAutoSize(autoSize);
}

void ApplySpinEdit(TSpinEdit& spin, int minValue, int maxValue, int value)
{
    // The range goes in first, so that the value meets the description's limits and not those the
    // control was created with.
    spin.SetRange(minValue, maxValue);
    spin.SetValue(value);
}

// Links neighbours pairwise: A, B, C gives A to B, then B to C. An empty list or a single control
// links nothing.
void ApplyTabOrder(std::vector<std::pair<int, QWidget*>> tabbed)
{
    // A compound control passes its focus to a proxy inside it, so the link goes to that proxy.
    const auto target = [](QWidget* widget) {
        return widget->focusProxy() ? widget->focusProxy() : widget;
    };
    for (size_t i = 1; i < tabbed.size(); ++i)
        QWidget::setTabOrder(target(tabbed[i - 1].second), target(tabbed[i].second));
}

} // namespace form_builder

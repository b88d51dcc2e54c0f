// The parts of building a window that do not depend on the form class.
#include "form_builder.h"

namespace form_builder {

// Applies the settings that the templates in form_builder.h share across form classes.
// ApplyTabOrder files each control in the chain by its position, and ChainTabOrder must run after
// the last of them, when the chain is complete.
void ApplyCommon(QWidget& control, const char* name, Bounds bounds,
                 const std::optional<TFontDescription>& font)
{
    control.setObjectName(QString::fromUtf8(name));
    control.setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
    if (font)
        ApplyFont(control, *font);
}

void ApplyLabel(TLabel& label, const char* text, const std::optional<TColor>& background,
                TAlignment alignment)
{
    label.setText(QString::fromUtf8(text));
    if (background)
        ApplyBackground(label, *background);
    label.setAlignment(Qt::AlignTop |
                       (alignment == TAlignment::Left ? Qt::AlignLeft : Qt::AlignHCenter));
}

void ApplyTabOrder(QWidget& control, int position, TabChain& chain)
{
    if (position < 0) {
        control.setFocusPolicy(Qt::NoFocus);
        return;
    }
    const auto index = static_cast<size_t>(position);
    // Controls may arrive in any order: position 3 on an empty chain makes four slots, the first
    // three null until filled. ChainTabOrder dereferences the slots, so positions must leave no
    // gaps.
    if (chain.size() <= index)
        chain.resize(index + 1, nullptr);
    chain[index] = &control;
}

void ChainTabOrder(const TabChain& chain)
{
    // A control that passes its focus to a proxy is linked through that proxy.
    const auto target = [](QWidget* widget) {
        return widget->focusProxy() ? widget->focusProxy() : widget;
    };
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(target(chain[i - 1]), target(chain[i]));
}

} // namespace form_builder

// Builds a window from its description: creates each control in order (later ones lie above
// earlier ones), stores it in its field of the form class, applies its properties, binds its
// click to the handler method and sets the tab order.
#pragma once

#include "accessible.h"
#include "controls.h"
#include "description.h"
#include "form.h"
#include "look.h"
#include "memo.h"
#include "spinedit.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace form_builder {

void ApplyCommon(QWidget& control, const char* name, Bounds bounds,
                 const std::optional<TFontDescription>& font, int tabOrder);
void ApplyLabel(TLabel& label, const char* text, const std::optional<TColor>& background,
                TAlignment alignment, bool autoSize);
void ApplySpinEdit(TSpinEdit& spin, int minValue, int maxValue, int value);
// Chains the controls in tab order (lowest position first); the chain wraps around.
void ApplyTabOrder(std::vector<std::pair<int, QWidget*>> tabbed);

// The branch is chosen at compile time by the exact class, so a class derived from one of these
// would match none of them. A control of another class gets only its click handler here, if it has
// an OnClick member.
template <class Form, class Control>
void Configure(Form& form, Control& control, const ControlDescription<Form>& description)
{
    if constexpr (std::is_same_v<Control, TLabel>) {
        ApplyLabel(control, description.text, description.background, description.alignment,
                   description.autoSize);
    } else if constexpr (std::is_same_v<Control, TButton>) {
        control.setText(QString::fromUtf8(description.text));
    } else if constexpr (std::is_same_v<Control, TEdit>) {
        control.setText(QString::fromUtf8(description.text));
    } else if constexpr (std::is_same_v<Control, TMemo>) {
        control.setPlainText(QString::fromUtf8(description.text));
    } else if constexpr (std::is_same_v<Control, TSpinEdit>) {
        ApplySpinEdit(control, description.minValue, description.maxValue, description.value);
    } else if constexpr (std::is_same_v<Control, TImage>) {
        // The picture is loaded before the control is fitted to it; a null path loads nothing.
        if (description.picture)
            control.LoadPicture(QString::fromUtf8(description.picture));
        if (description.autoSize)
            control.FitToPicture();
    }
    if constexpr (requires { control.OnClick; }) {
        // The handler is copied but the form is captured by reference, so the form must outlive
        // the control. BuildForm ensures this by making the form the control's parent.
        if (auto handler = description.onClick)
            control.OnClick = [&form, handler] { (form.*handler)(); };
    }
}

// Gives the control currently stored in the field, or null for an empty field, so it is of use
// only after BuildForm has created the controls.
template <class Form>
QWidget* Resolve(Form& form, const ControlField<Form>& field)
{
    return std::visit(
        [&form]<class Field>(Field member) -> QWidget* {
            if constexpr (std::is_same_v<Field, std::monostate>)
                return nullptr;
            else
                return form.*member;
        },
        field);
}

} // namespace form_builder

// Works in two passes: the first creates and configures every control, the second connects labels
// to controls, which needs all fields filled. Focus and tab order follow.
template <class Form>
void BuildForm(Form& form, const FormDescription<Form>& description)
{
    // Comes before the first control, so that the accessible factory is in place when an interface
    // is first asked for.
    InstallAccessibleInterfaces();
    form.ApplyWindow(description.caption, description.bounds, description.font, description.color);
    std::vector<std::pair<int, QWidget*>> tabbed;
    for (const auto& control : description.controls) {
        QWidget* widget = std::visit(
            [&]<class Field>(Field member) -> QWidget* {
                if constexpr (std::is_same_v<Field, std::monostate>) {
                    return nullptr;
                } else {
                    using Control =
                        std::remove_pointer_t<std::remove_reference_t<decltype(form.*member)>>;
                    // The form owns the control as its Qt parent and deletes it; the field is only
                    // a plain pointer to it.
                    auto* created = new Control(&form);
                    form.*member = created;
                    // Geometry goes in before Configure, so that a size set there by autoSize is
                    // not overwritten by the described bounds.
                    form_builder::ApplyCommon(*created, control.name, control.bounds, control.font,
                                              control.tabOrder);
                    form_builder::Configure(form, *created, control);
                    return created;
                }
            },
            control.field);
        // An entry with an empty field created nothing.
        if (!widget)
            continue;
        // Children show with their window; showing one explicitly would polish it, and with it
        // load its font, long before the window is first shown.
        if (!control.visible)
            widget->hide();
        if (control.accessibleName)
            widget->setAccessibleName(QString::fromUtf8(control.accessibleName));
        if (control.tabOrder >= 0)
            tabbed.emplace_back(control.tabOrder, widget);
    }
    // A caption may stand before its control in the description, so this waits until both exist.
    // The caption's text must also be set by now, as NameByCaption copies it to a focus proxy.
    for (const auto& control : description.controls) {
        auto* label = dynamic_cast<TLabel*>(form_builder::Resolve(form, control.field));
        if (!label)
            continue;
        if (QWidget* target = form_builder::Resolve(form, control.captionFor))
            NameByCaption(*label, *target);
        if (control.onClick)
            RegisterAsLink(*label);
    }
    // Controls with equal positions keep the description's order: 2, 0, 2 becomes 0, the first 2,
    // the second 2.
    std::stable_sort(tabbed.begin(), tabbed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Without a named active control the lowest tab position gets the focus; with no tabbed
    // control either, it stays null, which the form's showEvent accepts.
    QWidget* initial = form_builder::Resolve(form, description.activeControl);
    if (!initial && !tabbed.empty())
        initial = tabbed.front().second;
    form.SetInitialFocus(initial);
    form_builder::ApplyTabOrder(std::move(tabbed));
}

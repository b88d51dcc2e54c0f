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

#include <vector>

namespace form_builder {

// The controls that take the keyboard focus, by tab position.
using TabChain = std::vector<QWidget*>;

void ApplyCommon(QWidget& control, const char* name, Bounds bounds,
                 const std::optional<TFontDescription>& font);
void ApplyLabel(TLabel& label, const char* text, const std::optional<TColor>& background,
                TAlignment alignment);
// Gives a control its place in the tab order, or none: it then takes no keyboard focus.
void ApplyTabOrder(QWidget& control, int position, TabChain& chain);
// Chains the controls in tab order; the chain wraps around.
void ChainTabOrder(const TabChain& chain);

template <class Form, class Control>
Control& Create(Form& form, NamedField<Form, Control> field, Bounds bounds,
                const std::optional<TFontDescription>& font)
{
    auto* control = new Control(&form);
    form.*field.member = control;
    ApplyCommon(*control, field.name, bounds, font);
    return *control;
}

template <class Form>
void Bind(Form& form, TNotifyEvent& event, void (Form::*handler)())
{
    if (handler)
        event = [&form, handler] { (form.*handler)(); };
}

template <class Form>
void NameByCaption(Form& form, MemberOf<Form, TLabel> caption, QWidget& control)
{
    if (caption)
        ::NameByCaption(*(form.*caption), control);
}

template <class Form>
void Build(Form& form, const LabelDescription<Form>& description, TabChain& chain)
{
    TLabel& label = Create(form, description.field, description.bounds, description.font);
    ApplyLabel(label, description.text, description.background, description.alignment);
    TellAppearance(label, description.appearance);
    ApplyTabOrder(label, -1, chain);
    // Children show with their window; showing one explicitly would polish it, and with it
    // load its font, long before the window is first shown.
    if (!description.visible)
        label.hide();
}

template <class Form>
void Build(Form& form, const FittedLabelDescription<Form>& description, TabChain& chain)
{
    TLabel& label = Create(form, description.field, description.start, description.font);
    ApplyLabel(label, description.text, std::nullopt, TAlignment::Left);
    label.SetAutoSize(true);
    ApplyTabOrder(label, -1, chain);
    Bind(form, label.OnClick, description.onClick);
    if (description.onClick)
        RegisterAsLink(label);
}

template <class Form>
void Build(Form& form, const ButtonDescription<Form>& description, TabChain& chain)
{
    TButton& button = Create(form, description.field, description.bounds, description.font);
    button.setText(QString::fromUtf8(description.text));
    ApplyTabOrder(button, description.tabOrder, chain);
    Bind(form, button.OnClick, description.onClick);
}

template <class Form>
void Build(Form& form, const EditDescription<Form>& description, TabChain& chain)
{
    TEdit& edit = Create(form, description.field, description.bounds, description.font);
    edit.setText(QString::fromUtf8(description.text));
    ApplyTabOrder(edit, description.tabOrder, chain);
    NameByCaption(form, description.caption, edit);
}

template <class Form>
void Build(Form& form, const MemoDescription<Form>& description, TabChain& chain)
{
    TMemo& memo = Create(form, description.field, description.bounds, description.font);
    memo.setPlainText(QString::fromUtf8(description.text));
    ApplyTabOrder(memo, description.tabOrder, chain);
    if (description.accessibleName)
        memo.setAccessibleName(QString::fromUtf8(description.accessibleName));
}

template <class Form>
void Build(Form& form, const SpinEditDescription<Form>& description, TabChain& chain)
{
    TSpinEdit& spin = Create(form, description.field, description.bounds, description.font);
    spin.SetRange(description.minValue, description.maxValue);
    spin.SetValue(description.value);
    ApplyTabOrder(spin, description.tabOrder, chain);
    NameByCaption(form, description.caption, spin);
}

template <class Form>
void Build(Form& form, const ImageDescription<Form>& description, TabChain& chain)
{
    TImage& image = Create(form, description.field, description.bounds, std::nullopt);
    if (description.picture)
        image.LoadPicture(QString::fromUtf8(description.picture));
    if (description.fitToPicture)
        image.FitToPicture();
    ApplyTabOrder(image, -1, chain);
    if (description.accessibleName)
        image.setAccessibleName(QString::fromUtf8(description.accessibleName));
}

template <class Form>
QWidget* Resolve(Form& form, const ControlField<Form>& field)
{
    return std::visit(
        [&form]<class Member>(Member member) -> QWidget* {
            if constexpr (std::is_same_v<Member, std::monostate>)
                return nullptr;
            else
                return form.*member;
        },
        field);
}

} // namespace form_builder

template <class Form>
void BuildForm(Form& form, const FormDescription<Form>& description)
{
    InstallAccessibleInterfaces();
    form.ApplyWindow(description.caption, description.bounds, description.font, description.color);
    form_builder::TabChain chain;
    for (const auto& control : description.controls)
        std::visit([&](const auto& kind) { form_builder::Build(form, kind, chain); }, control);
    QWidget* initial = form_builder::Resolve(form, description.activeControl);
    if (!initial && !chain.empty())
        initial = chain.front();
    form.SetInitialFocus(initial);
    form_builder::ChainTabOrder(chain);
}

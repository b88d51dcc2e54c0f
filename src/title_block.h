// The title block that heads every window: the program's name over the subtitle whose
// capitalised word beginnings spell it, aqua on grey.
#pragma once

#include "platform/forms/controls.h"
#include "platform/forms/description.h"

inline constexpr TFontDescription kTitleFont{
    .face = "Monotype Corsiva", .height = 96, .color = clAqua, .italic = true};
inline constexpr TFontDescription kSubtitleFont{
    .face = "MS Sans Serif", .height = 21, .color = clAqua};

template <class Form>
constexpr LabelDescription<Form> TitleLabel(NamedField<Form, TLabel> field, Bounds bounds)
{
    return {.field = field,
            .bounds = bounds,
            .text = "Цифмиг",
            .font = kTitleFont,
            .background = clGray};
}

template <class Form>
constexpr LabelDescription<Form> SubtitleLabel(NamedField<Form, TLabel> field, Bounds bounds)
{
    return {.field = field,
            .bounds = bounds,
            .text = "ЦИФровой МИГающий тренажер",
            .font = kSubtitleFont,
            .background = clGray};
}

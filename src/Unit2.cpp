// The About window.
#include "Unit2.h"

#include "author_settings.h"
#include "platform/form_builder.h"
#include "platform/shell.h"
#include "title_block.h"

TForm2* Form2 = nullptr;

namespace {

constexpr TFontDescription kWindowFont{.face = "MS Sans Serif", .height = 24};
constexpr TFontDescription kNameFont{
    .face = "Times New Roman", .height = 27, .color = clRed, .italic = true};
constexpr TFontDescription kAuthorFont{
    .face = "Times New Roman", .height = 24, .color = clPurple, .italic = true};
constexpr TFontDescription kYearFont{
    .face = "Garamond", .height = 24, .color = clTeal, .italic = true};
// The notice's labels are 13 px high: the line height of the smallest legible size.
constexpr TFontDescription kNoticeFont{.face = "MS Sans Serif", .height = 11};
// One pixel smaller than the window was drawn with: the substitute face's blanks are wider, and
// at 15 px the caption keeps its width, so "Почта:" still ends before the e-mail link.
constexpr TFontDescription kLinkCaptionFont{.face = "MS Sans Serif", .height = 15};
constexpr TFontDescription kLinkFont{
    .face = "MS Sans Serif", .height = 13, .color = clBlue, .underline = true};
constexpr TFontDescription kButtonFont{.face = "MS Sans Serif", .height = 13};

using C = ControlDescription<TForm2>;

// One control to a line or two reads best in a layout table.
// clang-format off
const C kControls[] = {
    {.field = &TForm2::Image1, .name = "Image1", .bounds = {24, 8, 145, 97},
     .accessibleName = "Эмблема: глаз в круге на бело-сине-красных полосах",
     .picture = ":/images/logo.png"},
    {.field = &TForm2::Image2, .name = "Image2", .bounds = {24, 112, 146, 139},
     .accessibleName = "Портрет автора", .autoSize = true, .picture = ":/images/portrait.png"},
    TitleLabel(&TForm2::Label2, "Label2", {184, 0, 329, 113}),
    SubtitleLabel(&TForm2::Label4, "Label4", {184, 112, 329, 33}),
    FittedLabel(&TForm2::Label1, "Label1", {176, 176, 304, 31}, " " TSIFMIG_AUTHOR_NAME,
                kNameFont),
    FittedLabel(&TForm2::Label3, "Label3", {184, 152, 65, 27}, "Автор", kAuthorFont),
    FittedLabel(&TForm2::Label5, "Label5", {184, 228, 75, 27}, "2001 год", kYearFont),
    FittedLabel(&TForm2::Label6, "Label6", {184, 256, 319, 13},
                "Данная программа защищена законами об авторском праве и", kNoticeFont),
    FittedLabel(&TForm2::Label7, "Label7", {184, 272, 289, 13},
                "международными соглашениями. Незаконное копирование", kNoticeFont),
    FittedLabel(&TForm2::Label8, "Label8", {184, 288, 271, 13},
                "или распространение этой программы или любой её", kNoticeFont),
    FittedLabel(&TForm2::Label9, "Label9", {184, 304, 285, 13},
                "части преследуется по закону и влечёт гражданскую и", kNoticeFont),
    FittedLabel(&TForm2::Label10, "Label10", {184, 320, 145, 13}, "уголовную ответственность.",
                kNoticeFont),
    // The two links are laid over the blank stretches after "Сайт:" and "Почта:".
    FittedLabel(&TForm2::Label11, "Label11", {176, 208, 274, 20},
                "Сайт:                                 Почта:            ", kLinkCaptionFont),
    FittedLabel(&TForm2::Label12, "Label12", {224, 210, 124, 16}, TSIFMIG_AUTHOR_SITE, kLinkFont,
                &TForm2::Label12Click),
    FittedLabel(&TForm2::Label13, "Label13", {408, 210, 114, 16}, TSIFMIG_AUTHOR_EMAIL,
                kLinkFont, &TForm2::Label13Click),
    {.field = &TForm2::Button1, .name = "Button1", .bounds = {40, 280, 105, 33}, .text = "OK",
     .font = kButtonFont, .tabOrder = 0, .onClick = &TForm2::Button1Click},
};
// clang-format on

} // namespace

const FormDescription<TForm2> TForm2::Description{
    .caption = "О программе",
    .bounds = {86, 51, 535, 365},
    .font = kWindowFont,
    .controls = kControls,
};

TForm2::TForm2()
{
    BuildForm(*this, Description);
}

void TForm2::Button1Click()
{
    Close();
}

void TForm2::Label12Click()
{
    ShellExecuteA(nullptr, "open", "http://" TSIFMIG_AUTHOR_SITE, nullptr, nullptr, SW_SHOW);
}

void TForm2::Label13Click()
{
    ShellExecuteA(nullptr, "open", "mailto:" TSIFMIG_AUTHOR_EMAIL, nullptr, nullptr, SW_SHOW);
}

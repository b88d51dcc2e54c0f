// The About window.
#include "Unit2.h"

#include "author_settings.h"
#include "platform/desktop/shell.h"
#include "platform/forms/form_builder.h"
#include "title_block.h"

// Builds a window with pictures, a title, author details and a legal notice from a constant
// control table, and opens a site or a mail address when one of two labels is clicked. The author
// details are macros joined to neighbouring string literals at compile time, so a link's visible
// text and the address it opens come from the same macro. The constructor passes the table to
// BuildForm, and the rest of the behaviour is three click handlers.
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
// Blue and underlined because these are plain labels that act as links through onClick. They sit
// at x 224 and 408 on top of Label11, which starts at 176. The second has a starting width of 114
// and so ends at 522, 13 px short of the window's 535; a longer address or a larger font has
// little room.
constexpr TFontDescription kLinkFont{
    .face = "MS Sans Serif", .height = 13, .color = clBlue, .underline = true};
// The window font is 24 high, so the button, itself 33 high, names a smaller one.
constexpr TFontDescription kButtonFont{.face = "MS Sans Serif", .height = 13};

using Image = ImageDescription<TForm2>;
using FittedLabel = FittedLabelDescription<TForm2>;

// One control to a line or two reads best in a layout table.
// clang-format off
constexpr ControlDescription<TForm2> kControls[] = {
    Image{.field = Field<&TForm2::Image1>, .bounds = {24, 8, 145, 97},
          .accessibleName = "Эмблема: глаз в круге на бело-сине-красных полосах",
          .picture = ":/images/logo.png"},
    Image{.field = Field<&TForm2::Image2>, .bounds = {24, 112, 146, 139},
          .accessibleName = "Портрет автора", .picture = ":/images/portrait.png",
          .fitToPicture = true},
    TitleLabel(Field<&TForm2::Label2>, {184, 0, 329, 113}),
    SubtitleLabel(Field<&TForm2::Label4>, {184, 112, 329, 33}),
    FittedLabel{.field = Field<&TForm2::Label1>, .start = {176, 176, 304, 31},
                .text = " " TSIFMIG_AUTHOR_NAME, .font = kNameFont},
    FittedLabel{.field = Field<&TForm2::Label3>, .start = {184, 152, 65, 27}, .text = "Автор",
                .font = kAuthorFont},
    FittedLabel{.field = Field<&TForm2::Label5>, .start = {184, 228, 75, 27}, .text = "2001 год",
                .font = kYearFont},
    FittedLabel{.field = Field<&TForm2::Label6>, .start = {184, 256, 319, 13},
                .text = "Данная программа защищена законами об авторском праве и",
                .font = kNoticeFont},
    FittedLabel{.field = Field<&TForm2::Label7>, .start = {184, 272, 289, 13},
                .text = "международными соглашениями. Незаконное копирование",
                .font = kNoticeFont},
    FittedLabel{.field = Field<&TForm2::Label8>, .start = {184, 288, 271, 13},
                .text = "или распространение этой программы или любой её", .font = kNoticeFont},
    FittedLabel{.field = Field<&TForm2::Label9>, .start = {184, 304, 285, 13},
                .text = "части преследуется по закону и влечёт гражданскую и",
                .font = kNoticeFont},
    FittedLabel{.field = Field<&TForm2::Label10>, .start = {184, 320, 145, 13},
                .text = "уголовную ответственность.", .font = kNoticeFont},
    // The two links are laid over the blank stretches after "Сайт:" and "Почта:".
    FittedLabel{.field = Field<&TForm2::Label11>, .start = {176, 208, 274, 20},
                .text = "Сайт:                                 Почта:            ",
                .font = kLinkCaptionFont},
    FittedLabel{.field = Field<&TForm2::Label12>, .start = {224, 210, 124, 16},
                .text = TSIFMIG_AUTHOR_SITE, .font = kLinkFont, .onClick = &TForm2::Label12Click},
    FittedLabel{.field = Field<&TForm2::Label13>, .start = {408, 210, 114, 16},
                .text = TSIFMIG_AUTHOR_EMAIL, .font = kLinkFont, .onClick = &TForm2::Label13Click},
    ButtonDescription<TForm2>{.field = Field<&TForm2::Button1>, .bounds = {40, 280, 105, 33},
                              .text = "OK", .font = kButtonFont, .tabOrder = 0,
                              .onClick = &TForm2::Button1Click},
};
// clang-format on

} // namespace

// The table's entries are pointers to members, so this one constant description holds no window of
// its own and is applied to the instance given to BuildForm.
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
    // Form1 shows this window again through the same Form2 pointer, so closing must leave the
    // object alive.
    Close();
}

void TForm2::Label12Click()
{
    ShellExecuteA(nullptr, "open", "http://" TSIFMIG_AUTHOR_SITE, nullptr, nullptr, SW_SHOW);
}

void TForm2::Label13Click()
{
    // The same call with a mailto: address, which the shell hands to the program registered for
    // mail links.
    ShellExecuteA(nullptr, "open", "mailto:" TSIFMIG_AUTHOR_EMAIL, nullptr, nullptr, SW_SHOW);
}

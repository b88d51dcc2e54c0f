// The Rules window.
#include "Unit3.h"

#include "platform/forms/form_builder.h"
#include "title_block.h"

// Builds a window out of constant data: the fonts, the rules text and a table of controls come
// together in Description, which the constructor passes to BuildForm with the new object. Each
// table entry names the TForm3 member it belongs to, so a control added to the class needs an
// entry here too. The only behaviour is the OK button's handler, reached through the member
// pointer in the table. Form3 starts null and can't be used until a window has been stored in it.
TForm3* Form3 = nullptr;

namespace {

// Set for the form as a whole; the memo and the button name no font of their own in the table,
// unlike the labels.
constexpr TFontDescription kWindowFont{
    .face = "MS Sans Serif", .height = 11, .color = clWindowText};
constexpr TFontDescription kWarningFont{.face = "MS Sans Serif", .height = 24, .color = clRed};
// Shared by the four lines under the red heading, whose tops (176, 200, 224, 248) are 24 apart,
// the same as their starting height. The tops are fixed numbers, so a larger font here means
// spacing them out by hand.
constexpr TFontDescription kWarningTextFont{.face = "MS Sans Serif", .height = 19, .color = clBlue};

// One line of the memo per literal; trailing spaces are part of the text, and the last line is
// empty.
constexpr char kRules[] = "Данный тренажер  позволит \n"
                          "Вам в легкой, доступной и \n"
                          "приятной игровой форме\n"
                          "проверить и натренировать\n"
                          "свою зрительную память \n"
                          "на числа, что позволит Вам\n"
                          "в дальнейшем легко \n"
                          "запоминать большие объемы\n"
                          "информации.\n"
                          "Нажав кнопку \"Новое \n"
                          "задание\",\n"
                          "вы увидите мелькающее \n"
                          "число.\n"
                          "Запомните его, введите в\n"
                          "соответствующее поле и \n"
                          "нажмите кнопку \"Проверить\".\n"
                          "Вы можете регулировать\n"
                          "количество знаков в числе\n"
                          "(от 1 до 10 знаков) ,\n"
                          "количество показов этого \n"
                          "числа (от 1 до 5  показов),\n"
                          "длительность одного показа\n"
                          "(от 20 до 900 миллисекунд).\n"
                          "Для успешной тренировки \n"
                          "начинать рекомендуется с\n"
                          "малого количества знаков в\n"
                          "числе, большого количества\n"
                          "показов и большой их \n"
                          "длительности . По мере\n"
                          "улучшения памяти сначало\n"
                          "плавно уменьшайте \n"
                          "длительность показов, потом\n"
                          "их количество, потом \n"
                          "увеличивайте количество \n"
                          "знаков в числе.\n"
                          "Успехов Вам, крепкой\n"
                          "памяти, но не злопамятства.\n"
                          "";

using FittedLabel = FittedLabelDescription<TForm3>;

// One control to a line or two reads best in a layout table.
// clang-format off
constexpr ControlDescription<TForm3> kControls[] = {
    TitleLabel(Field<&TForm3::Label1>, {8, 0, 329, 125}),
    SubtitleLabel(Field<&TForm3::Label2>, {8, 112, 329, 33}),
    // The warning's sizes are what the desktop face gives; the bundled stand-in comes out a
    // little narrower.
    FittedLabel{.field = Field<&TForm3::Label3>, .start = {8, 152, 127, 29}, .text = "Внимание!",
                .font = kWarningFont},
    FittedLabel{.field = Field<&TForm3::Label4>, .start = {8, 176, 276, 24},
                .text = "Работа  с данной программой ", .font = kWarningTextFont},
    FittedLabel{.field = Field<&TForm3::Label5>, .start = {8, 200, 237, 24},
                .text = "противопоказана людям с", .font = kWarningTextFont},
    FittedLabel{.field = Field<&TForm3::Label6>, .start = {8, 224, 335, 24},
                .text = "индивидуальной непереносимостью", .font = kWarningTextFont},
    FittedLabel{.field = Field<&TForm3::Label7>, .start = {8, 248, 308, 24},
                .text = "к мельканиям картинки на экране.", .font = kWarningTextFont},
    MemoDescription<TForm3>{.field = Field<&TForm3::Memo1>, .bounds = {352, 8, 177, 233},
                            .text = kRules, .accessibleName = "Правила тренажера",
                            .tabOrder = 0},
    ButtonDescription<TForm3>{.field = Field<&TForm3::Button1>, .bounds = {400, 256, 75, 25},
                              .text = "ОК", .tabOrder = 1, .onClick = &TForm3::Button1Click},
};
// clang-format on

} // namespace

// Bounds run left, top, width, height. The memo's right edge, 352 + 177 = 529, and the button's
// bottom, 256 + 25 = 281, have to stay within 555 by 313, so moving a control may mean changing
// the window's size too.
const FormDescription<TForm3> TForm3::Description{
    .caption = "Правила",
    .bounds = {66, 67, 555, 313},
    .font = kWindowFont,
    .controls = kControls,
};

TForm3::TForm3()
{
    // The control members are null until this call fills them in, so code that touches them
    // belongs after it.
    BuildForm(*this, Description);
}

void TForm3::Button1Click()
{
    // The object and its controls outlive the closing, so the pointers stay valid and the window
    // can be shown again.
    Close();
}

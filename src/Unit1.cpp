// The main window and the task procedures.
#include "Unit1.h"

#include "Unit2.h"
#include "Unit3.h"
#include "core/task_number.h"
#include "platform/forms/form_builder.h"
#include "platform/presentation/system.h"
#include "platform/runtime/random.h"
#include "title_block.h"

#include <algorithm>

// Flashes a random number, takes what the user saw as typed text and shows a verdict on it. A
// constant table gives the controls, their limits and their click handlers, and the constructor
// builds the window from it. Button1Click keeps the number only as the caption of Label9, which
// Button5Click reads back, so that label is both display and state. The flashing runs inside the
// click handler, which returns once the shows are over.
TForm1* Form1 = nullptr;

namespace {

// The generator is seeded once per process, before any window exists.
[[maybe_unused]] const bool seeded = (Randomize(), true);

constexpr TFontDescription kWindowFont{.face = "MS Sans Serif", .height = 11, .color = clBlue};
// Both verdicts start hidden and share one area: Label7 covers x 16 to 225 and y 280 to 353, which
// encloses Label6 at 24 to 217 and 288 to 345. A change of height has to fit both.
constexpr TFontDescription kCorrectFont{
    .face = "Monotype Corsiva", .height = 48, .color = clLime, .italic = true};
constexpr TFontDescription kWrongFont{
    .face = "Monotype Corsiva", .height = 48, .color = clRed, .italic = true};
constexpr TFontDescription kCaptionFont{.face = "MS Sans Serif", .height = 11, .color = clBlack};
constexpr TFontDescription kNumberFont{.face = "Times New Roman", .height = 48, .color = clBlack};

using Label = LabelDescription<TForm1>;
using Button = ButtonDescription<TForm1>;
using SpinEdit = SpinEditDescription<TForm1>;

// One control to a line or two reads best in a layout table.
// clang-format off
constexpr ControlDescription<TForm1> kControls[] = {
    TitleLabel(Field<&TForm1::Label1>, {8, 8, 329, 125}),
    SubtitleLabel(Field<&TForm1::Label2>, {8, 120, 329, 33}),
    Label{.field = Field<&TForm1::Label3>, .bounds = {256, 160, 129, 17},
          .text = "Кол-во знаков в числе"},
    Label{.field = Field<&TForm1::Label4>, .bounds = {256, 192, 129, 17},
          .text = "Кол-во показов"},
    Label{.field = Field<&TForm1::Label5>, .bounds = {240, 224, 145, 17},
          .text = "Длительность показа (мс)"},
    Label{.field = Field<&TForm1::Label6>, .bounds = {24, 288, 193, 57}, .text = "Верно!",
          .font = kCorrectFont, .visible = false, .appearance = TAppearance::Notification},
    Label{.field = Field<&TForm1::Label7>, .bounds = {16, 280, 209, 73}, .text = "Не верно !",
          .font = kWrongFont, .visible = false, .appearance = TAppearance::Notification},
    Label{.field = Field<&TForm1::Label8>, .bounds = {32, 232, 177, 13},
          .text = "Введите увиденное число", .font = kCaptionFont},
    Label{.field = Field<&TForm1::Label9>, .bounds = {0, 160, 241, 57}, .font = kNumberFont,
          .appearance = TAppearance::Announcement},
    ImageDescription<TForm1>{.field = Field<&TForm1::Image1>, .bounds = {320, 248, 110, 110},
                             .accessibleName = "Человечек, изо рта которого бегут цифры",
                             .picture = ":/images/cartoon.png"},
    Button{.field = Field<&TForm1::Button1>, .bounds = {232, 264, 85, 33},
           .text = "Новое задание", .tabOrder = 0, .onClick = &TForm1::Button1Click},
    Button{.field = Field<&TForm1::Button2>, .bounds = {344, 8, 81, 33}, .text = "О программе",
           .tabOrder = 1, .onClick = &TForm1::Button2Click},
    Button{.field = Field<&TForm1::Button3>, .bounds = {344, 64, 81, 33}, .text = "Правила",
           .tabOrder = 3, .onClick = &TForm1::Button3Click},
    Button{.field = Field<&TForm1::Button4>, .bounds = {344, 120, 81, 33}, .text = "Выход",
           .tabOrder = 4, .onClick = &TForm1::Button4Click},
    SpinEdit{.field = Field<&TForm1::SpinEdit1>, .bounds = {384, 160, 41, 22}, .tabOrder = 5,
             .caption = &TForm1::Label3, .minValue = 1, .maxValue = 10, .value = 1},
    SpinEdit{.field = Field<&TForm1::SpinEdit2>, .bounds = {384, 192, 41, 22}, .tabOrder = 6,
             .caption = &TForm1::Label4, .minValue = 1, .maxValue = 5, .value = 1},
    SpinEdit{.field = Field<&TForm1::SpinEdit3>, .bounds = {384, 224, 41, 22}, .tabOrder = 7,
             .caption = &TForm1::Label5, .minValue = 20, .maxValue = 900, .value = 300},
    EditDescription<TForm1>{.field = Field<&TForm1::Edit1>, .bounds = {24, 256, 193, 21},
                            .tabOrder = 8, .caption = &TForm1::Label8},
    Button{.field = Field<&TForm1::Button5>, .bounds = {232, 312, 85, 33}, .text = "Проверить",
           .tabOrder = 2, .onClick = &TForm1::Button5Click},
};
// clang-format on

// D as a wait takes it: within the box's range whatever text it holds. The box is brought into
// range as a click reaches the handler and nothing reaches it during a task; this keeps a wait
// bounded even so.
int ShowLength(const TSpinEdit& box)
{
    // With limits 20 and 900, a value of 5 waits 20 ms and 5000 waits 900 ms. std::clamp requires
    // the minimum not to exceed the maximum.
    return std::clamp(box.Value(), box.MinValue(), box.MaxValue());
}

} // namespace

const FormDescription<TForm1> TForm1::Description{
    .caption = "Цифмиг",
    .bounds = {182, 35, 440, 385},
    .font = kWindowFont,
    .controls = kControls,
    .activeControl = &TForm1::Button1,
};

TForm1::TForm1()
{
    // The click handlers use the control pointers without a null check, so they depend on this
    // call having filled the fields that the table names.
    BuildForm(*this, Description);
}

void TForm1::Button1Click()
{
    Label7->Hide();
    Label6->Hide();
    Edit1->Clear();
    const int digits = SpinEdit1->Value();
    // The number stays text from here on. It can have ten digits, more than a 32-bit int may hold,
    // and the check never has to parse it.
    Label9->SetCaption(QString::fromStdString(TaskNumberText(NextRandomState(), digits)));
    const int shows = SpinEdit2->Value();
    // Each pass shows the number and then blanks it for the same time, so the waits add up to 2 *
    // shows * length: 600 ms at the starting values 1 and 300, 9000 ms at the upper limits 5 and
    // 900.
    for (int i = 0; i < shows; ++i) {
        Label9->Show();
        // Control does not go back to the message loop between passes, so each change is painted
        // here, before the wait that is meant to display it.
        Refresh();
        Sleep(ShowLength(*SpinEdit3));
        Label9->Hide();
        Refresh();
        Sleep(ShowLength(*SpinEdit3));
    }
    // Label9 is hidden by now but keeps its caption for the check.
    SetActiveControl(Edit1);
}

void TForm1::Button2Click()
{
    Form2->Show();
}

void TForm1::Button3Click()
{
    Form3->Show();
}

void TForm1::Button4Click()
{
    Close();
}

void TForm1::Button5Click()
{
    // Texts are compared, not values: "07" does not match "7".
    if (Label9->Caption() == Edit1->Text()) {
        Label6->Show();
    } else {
        Label7->Show();
        // A wrong answer also reveals the number, under the caption it had while flashing.
        Label9->Show();
    }
}

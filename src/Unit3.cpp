// TODO
#include "Unit3.h"

#include "platform/form_builder.h"

TForm3* Form3 = nullptr;

namespace {

using C = ControlDescription<TForm3>;

const C kControls[] = {
    {.field = &TForm3::Button1, .name = "Button1", .bounds = {40, 280, 105, 33}, .text = "OK",
     .tabOrder = 0, .onClick = &TForm3::Button1Click},
};

} // namespace

const FormDescription<TForm3> TForm3::Description{
    .caption = "Правила",
    .bounds = {66, 67, 555, 313},
    .font = {.face = "MS Sans Serif", .height = 11, .color = clWindowText},
    .controls = kControls,
};

TForm3::TForm3()
{
    BuildForm(*this, Description);
}

void TForm3::Button1Click()
{
    Close();
}

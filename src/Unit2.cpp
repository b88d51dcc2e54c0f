// TODO
#include "Unit2.h"

#include "platform/form_builder.h"

TForm2* Form2 = nullptr;

namespace {

using C = ControlDescription<TForm2>;

const C kControls[] = {
    {.field = &TForm2::Button1, .name = "Button1", .bounds = {40, 280, 105, 33}, .text = "OK",
     .tabOrder = 0, .onClick = &TForm2::Button1Click},
};

} // namespace

const FormDescription<TForm2> TForm2::Description{
    .caption = "О программе",
    .bounds = {86, 51, 535, 365},
    .font = {.face = "MS Sans Serif", .height = 24, .color = clWindowText},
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

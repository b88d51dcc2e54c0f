// TODO
#pragma once

#include "platform/controls.h"
#include "platform/description.h"
#include "platform/form.h"

class TForm2 : public TForm {
public:
    TForm2();

    TButton* Button1 = nullptr;

    void Button1Click();

    static const FormDescription<TForm2> Description;
};

extern TForm2* Form2;

// TODO
#pragma once

#include "platform/controls.h"
#include "platform/description.h"
#include "platform/form.h"

class TForm3 : public TForm {
public:
    TForm3();

    TButton* Button1 = nullptr;

    void Button1Click();

    static const FormDescription<TForm3> Description;
};

extern TForm3* Form3;

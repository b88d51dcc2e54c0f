// The Rules window: the title block, a warning for people sensitive to flicker and the rules
// of the trainer in a read-only memo. It reads nothing from the rest of the program; closing
// it only hides it.
#pragma once

#include "platform/forms/controls.h"
#include "platform/forms/description.h"
#include "platform/forms/form.h"
#include "platform/forms/memo.h"

class TForm3 : public TForm {
public:
    TForm3();

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TMemo* Memo1 = nullptr;
    TButton* Button1 = nullptr;

    // OK: hides the window.
    void Button1Click();

    static const FormDescription<TForm3> Description;
};

extern TForm3* Form3;

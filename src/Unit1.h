// The main window: the title block, the three task settings, the number's display, the answer
// entry with its two verdicts, and the buttons. New task draws a number and flashes it; Check
// compares the answer with it.
#pragma once

#include "platform/forms/controls.h"
#include "platform/forms/description.h"
#include "platform/forms/form.h"
#include "platform/forms/spinedit.h"

class TForm1 : public TForm {
public:
    TForm1();

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label8 = nullptr;
    TLabel* Label9 = nullptr;
    TImage* Image1 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button4 = nullptr;
    TSpinEdit* SpinEdit1 = nullptr;
    TSpinEdit* SpinEdit2 = nullptr;
    TSpinEdit* SpinEdit3 = nullptr;
    TEdit* Edit1 = nullptr;
    TButton* Button5 = nullptr;

    // New task: draws the number and flashes it.
    void Button1Click();
    // About.
    void Button2Click();
    // Rules.
    void Button3Click();
    // Exit.
    void Button4Click();
    // Check: compares the answer with the number.
    void Button5Click();

    static const FormDescription<TForm1> Description;
};

extern TForm1* Form1;

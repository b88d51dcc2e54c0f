// The About window: who made the trainer and when, a copyright notice, and two links, the
// author's web site and e-mail address, that the desktop's browser and mail program open.
#pragma once

#include "platform/forms/controls.h"
#include "platform/forms/description.h"
#include "platform/forms/form.h"

class TForm2 : public TForm {
public:
    TForm2();

    TImage* Image1 = nullptr;
    TImage* Image2 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;
    TLabel* Label8 = nullptr;
    TLabel* Label9 = nullptr;
    TLabel* Label10 = nullptr;
    TLabel* Label11 = nullptr;
    TLabel* Label12 = nullptr;
    TLabel* Label13 = nullptr;
    TButton* Button1 = nullptr;

    // OK: hides the window.
    void Button1Click();
    // The web site: opened in the default browser.
    void Label12Click();
    // The e-mail address: opened in the default mail program.
    void Label13Click();

    static const FormDescription<TForm2> Description;
};

extern TForm2* Form2;

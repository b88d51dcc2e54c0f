// The trainer's three windows as the program has them (Form1, Form2, Form3), for as long as a
// test holds them.
#pragma once

#include "src/Unit1.h"
#include "src/Unit2.h"
#include "src/Unit3.h"

struct Windows {
    Windows()
    {
        Form1 = &main;
        Form2 = &about;
        Form3 = &rules;
    }
    ~Windows()
    {
        Form1 = nullptr;
        Form2 = nullptr;
        Form3 = nullptr;
    }
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    TForm1 main;
    TForm2 about;
    TForm3 rules;
};

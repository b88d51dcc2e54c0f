// The program: creates the windows in their order and runs the message loop.
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "platform/forms/application.h"

int main()
{
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->CreateForm(Form3);
    return Application->Run();
}

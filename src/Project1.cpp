// The program: creates the windows in their order and runs the message loop.
#include "Unit1.h"
#include "platform/application.h"

int main()
{
    Application->Initialize();
    Application->CreateForm(Form1);
    return Application->Run();
}

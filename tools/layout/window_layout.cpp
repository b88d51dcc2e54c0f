// Prints where every control of the trainer's windows is laid out, one control a line:
//   WINDOW CONTROL LEFT TOP WIDTH HEIGHT
// in pixels of the window's client area (a fitted label's rectangle is where it starts). The
// shell scripts that click the real program take positions from here, not from copies.
#include "src/Unit1.h"
#include "src/Unit2.h"
#include "src/Unit3.h"

#include <cstdio>

namespace {

template <class Form>
void Print(const char* window, const FormDescription<Form>& description)
{
    for (const auto& control : description.controls) {
        const Bounds bounds = BoundsOf(control);
        std::printf("%s %s %d %d %d %d\n", window, NameOf(control), bounds.left, bounds.top,
                    bounds.width, bounds.height);
    }
}

} // namespace

// The descriptions are constant data: visiting them never throws.
int main() // NOLINT(bugprone-exception-escape)
{
    Print("Form1", TForm1::Description);
    Print("Form2", TForm2::Description);
    Print("Form3", TForm3::Description);
    return 0;
}

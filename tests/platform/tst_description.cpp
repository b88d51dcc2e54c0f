// The checks a window's description passes when it is compiled: field names, tab positions and
// captions. All of them are compile-time; the program only has to build.
#include "platform/forms/description.h"

namespace {

// Gives the window-description checks a small form to describe and tests their answers with
// static_assert, so a wrong answer stops the build. The form is never created: only its member
// pointers and field names are used. Each array is one description, and the two predicates must
// accept the complete one and reject those broken in a single respect.
struct Form {
    TLabel* Label9 = nullptr;
    TLabel* Label10 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TEdit* Edit1 = nullptr;
};

using Control = ControlDescription<Form>;
using Label = LabelDescription<Form>;
using Button = ButtonDescription<Form>;
using Edit = EditDescription<Form>;

// Compares characters, since == on the pointers would compare addresses. Both arguments must be
// null-terminated.
constexpr bool Equal(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Also catches a prefix: for "Label1" and "Label10" the loop stops at the first string's
    // terminator, which differs from '0'.
    return *a == *b;
}

static_assert(Equal(Field<&Form::Label9>.name, "Label9"));
static_assert(Equal(Field<&Form::Label10>.name, "Label10"));
static_assert(Equal(Field<&Form::Edit1>.name, "Edit1"));
static_assert(Field<&Form::Button2>.member == &Form::Button2);

// Tab positions 1 and 0 are complete though listed out of order, and the labels take none.
constexpr Control kComplete[] = {
    Label{.field = Field<&Form::Label9>},
    Button{.field = Field<&Form::Button1>, .tabOrder = 1},
    Edit{.field = Field<&Form::Edit1>, .tabOrder = 0, .caption = &Form::Label9},
    Label{.field = Field<&Form::Label10>},
};
static_assert(TabOrderIsComplete(kComplete));
static_assert(CaptionsComeFirst(kComplete));

// Position 1 is taken twice and 0 is missing.
constexpr Control kTwiceOne[] = {
    Button{.field = Field<&Form::Button1>, .tabOrder = 1},
    Button{.field = Field<&Form::Button2>, .tabOrder = 1},
};
constexpr Control kGap[] = {
    Button{.field = Field<&Form::Button1>, .tabOrder = 0},
    Button{.field = Field<&Form::Button2>, .tabOrder = 2},
};
constexpr Control kNoZero[] = {
    Button{.field = Field<&Form::Button1>, .tabOrder = 1},
};
// With two buttons the positions must be 0 and 1, so 7 is out of range.
constexpr Control kBeyond[] = {
    Button{.field = Field<&Form::Button1>, .tabOrder = 0},
    Button{.field = Field<&Form::Button2>, .tabOrder = 7},
};
static_assert(!TabOrderIsComplete(kTwiceOne));
static_assert(!TabOrderIsComplete(kGap));
static_assert(!TabOrderIsComplete(kNoZero));
static_assert(!TabOrderIsComplete(kBeyond));

constexpr Control kCaptionAfter[] = {
    Edit{.field = Field<&Form::Edit1>, .tabOrder = 0, .caption = &Form::Label9},
    Label{.field = Field<&Form::Label9>},
};
// Label10 is a field of the form but is not described in this array.
constexpr Control kCaptionMissing[] = {
    Label{.field = Field<&Form::Label9>},
    Edit{.field = Field<&Form::Edit1>, .tabOrder = 0, .caption = &Form::Label10},
};
static_assert(!CaptionsComeFirst(kCaptionAfter));
static_assert(!CaptionsComeFirst(kCaptionMissing));

} // namespace

int main()
{
    return 0;
}

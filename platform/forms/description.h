// Typed descriptions of windows and their controls: what a form looks like, stored as data
// beside its class and applied when the form is created (see form_builder.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

class TButton;
class TEdit;
class TImage;
class TLabel;
class TMemo;
class TSpinEdit;

// A rectangle in pixels at 96 dpi: a control's relative to its window's client area, a window's
// in screen coordinates including its frame.
struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A colour as the desktop names it: a fixed RGB value or one of the system colours that follow
// the desktop's theme.
struct TColor {
    enum class System : std::uint8_t { None, BtnFace, WindowText };
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    System system = System::None;
};

inline constexpr TColor clAqua{0, 255, 255};
inline constexpr TColor clGray{128, 128, 128};
inline constexpr TColor clLime{0, 255, 0};
inline constexpr TColor clRed{255, 0, 0};
inline constexpr TColor clBlue{0, 0, 255};
inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clPurple{128, 0, 128};
inline constexpr TColor clTeal{0, 128, 128};
inline constexpr TColor clBtnFace{0, 0, 0, TColor::System::BtnFace};
inline constexpr TColor clWindowText{0, 0, 0, TColor::System::WindowText};

// A font by face name and character height in pixels (the em height, not the line height).
struct TFontDescription {
    const char* face = "MS Sans Serif";
    int height = 11;
    TColor color = clWindowText;
    bool italic = false;
    bool underline = false;
};

enum class TAlignment : std::uint8_t { Left, Center };

// How a screen reader learns that a label has appeared, beyond the change of its name and state.
enum class TAppearance : std::uint8_t {
    Quiet,
    // A message of the program's (a verdict): a screen reader says it as soon as it is shown.
    Notification,
    // Text a click's handler reveals: announced when the handler returns with the label shown,
    // and not when it is only shown for a moment within the handler.
    Announcement,
};

// A pointer to the field of a form class that holds a control.
template <class Form, class Control>
using MemberOf = Control* Form::*;

// The field of a form class that holds a control, and the field's name, which becomes the
// control's object name.
template <class Form, class Control>
struct NamedField {
    MemberOf<Form, Control> member = nullptr;
    const char* name = "";
};
template <class Form, class Control>
NamedField(MemberOf<Form, Control>, const char*) -> NamedField<Form, Control>;

namespace description_detail {

// The compiler spells a template's arguments out in the name of the function: the part after
// the last "::" of "member = &TForm1::Label9" is the field's name.
template <auto member>
consteval std::string_view MemberName()
{
    std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view key = "member = ";
    signature.remove_prefix(signature.find(key) + key.size());
    signature = signature.substr(0, signature.find_first_of(";]"));
    return signature.substr(signature.rfind("::") + 2);
}

// The name with a terminating NUL, stored once per field.
template <auto member>
inline constexpr auto kMemberName = [] {
    constexpr std::string_view name = MemberName<member>();
    std::array<char, name.size() + 1> chars{};
    for (std::size_t i = 0; i < name.size(); ++i)
        chars[i] = name[i];
    return chars;
}();

} // namespace description_detail

// A field named by itself: Field<&TForm1::Label9> is the field Label9, named "Label9".
template <auto member>
inline constexpr NamedField Field{member, description_detail::kMemberName<member>.data()};

// Any field that holds a control, or none.
// clang-format off
template <class Form>
using ControlField = std::variant<std::monostate, TLabel* Form::*, TButton* Form::*,
                                  TEdit* Form::*, TSpinEdit* Form::*, TImage* Form::*,
                                  TMemo* Form::*>;
// clang-format on

// One kind of description per kind of control. A control without a font of its own shows the
// window's; one with a tab position takes the keyboard focus, in the window's tab order.

// Text on one line from the top of its rectangle.
template <class Form>
struct LabelDescription {
    NamedField<Form, TLabel> field;
    Bounds bounds{};
    const char* text = "";
    std::optional<TFontDescription> font{};
    // The label fills its rectangle with this colour first; by default the window's.
    std::optional<TColor> background{};
    bool visible = true;
    TAlignment alignment = TAlignment::Center;
    TAppearance appearance = TAppearance::Quiet;
};

// A label as large as its text, drawn from the left. It starts out in the rectangle its text
// measured when the window was laid out; once it is first shown, its top left corner stays and
// its width and height are what the text takes in its font. With a click handler it is a link.
template <class Form>
struct FittedLabelDescription {
    NamedField<Form, TLabel> field;
    Bounds start{};
    const char* text = "";
    std::optional<TFontDescription> font{};
    void (Form::*onClick)() = nullptr;
};

template <class Form>
struct ButtonDescription {
    NamedField<Form, TButton> field;
    Bounds bounds{};
    const char* text = "";
    std::optional<TFontDescription> font{};
    int tabOrder = -1;
    void (Form::*onClick)() = nullptr;
};

// A single-line entry; a screen reader names it by its caption, a label that comes before it.
template <class Form>
struct EditDescription {
    NamedField<Form, TEdit> field;
    Bounds bounds{};
    const char* text = "";
    std::optional<TFontDescription> font{};
    int tabOrder = -1;
    MemberOf<Form, TLabel> caption = nullptr;
};

template <class Form>
struct MemoDescription {
    NamedField<Form, TMemo> field;
    Bounds bounds{};
    const char* text = "";
    const char* accessibleName = nullptr;
    std::optional<TFontDescription> font{};
    int tabOrder = -1;
};

// A spin box; a screen reader names it by its caption, a label that comes before it.
template <class Form>
struct SpinEditDescription {
    NamedField<Form, TSpinEdit> field;
    Bounds bounds{};
    std::optional<TFontDescription> font{};
    int tabOrder = -1;
    MemberOf<Form, TLabel> caption = nullptr;
    int minValue = 0;
    int maxValue = 0;
    int value = 0;
};

template <class Form>
struct ImageDescription {
    NamedField<Form, TImage> field;
    Bounds bounds{};
    // What a screen reader calls the picture.
    const char* accessibleName = nullptr;
    // A resource path; a variant named "<base>@2x.<ext>" serves screens at twice the density.
    const char* picture = nullptr;
    // Sizes the control to the picture, keeping its top left corner.
    bool fitToPicture = false;
};

template <class Form>
using ControlDescription =
    std::variant<LabelDescription<Form>, FittedLabelDescription<Form>, ButtonDescription<Form>,
                 EditDescription<Form>, MemoDescription<Form>, SpinEditDescription<Form>,
                 ImageDescription<Form>>;

template <class Form>
constexpr const char* NameOf(const ControlDescription<Form>& control)
{
    return std::visit([](const auto& kind) { return kind.field.name; }, control);
}

// Where a control is laid out in its window; a fitted label's rectangle is where it starts.
template <class Form>
constexpr Bounds BoundsOf(const ControlDescription<Form>& control)
{
    return std::visit(
        [](const auto& kind) {
            if constexpr (requires { kind.start; })
                return kind.start;
            else
                return kind.bounds;
        },
        control);
}

template <class Form>
constexpr int TabOrderOf(const ControlDescription<Form>& control)
{
    return std::visit(
        [](const auto& kind) {
            if constexpr (requires { kind.tabOrder; })
                return kind.tabOrder;
            else
                return -1;
        },
        control);
}

// Whether the controls with a tab position hold the positions 0, 1, 2 and so on once each.
template <class Form, std::size_t N>
consteval bool TabOrderIsComplete(const ControlDescription<Form> (&controls)[N])
{
    std::array<int, N> holders{};
    int tabbed = 0;
    for (const auto& control : controls) {
        const int position = TabOrderOf(control);
        if (position < -1 || position >= static_cast<int>(N))
            return false;
        if (position >= 0) {
            ++holders[static_cast<std::size_t>(position)];
            ++tabbed;
        }
    }
    for (int position = 0; position < static_cast<int>(N); ++position)
        if (holders[static_cast<std::size_t>(position)] != (position < tabbed ? 1 : 0))
            return false;
    return true;
}

// Whether every caption is a label described before the control it names, so that it exists
// when the control is built.
template <class Form, std::size_t N>
consteval bool CaptionsComeFirst(const ControlDescription<Form> (&controls)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        MemberOf<Form, TLabel> caption = std::visit(
            [](const auto& kind) -> MemberOf<Form, TLabel> {
                if constexpr (requires { kind.caption; })
                    return kind.caption;
                else
                    return nullptr;
            },
            controls[i]);
        if (!caption)
            continue;
        bool found = false;
        for (std::size_t j = 0; j < i && !found; ++j)
            found = std::visit(
                [caption](const auto& kind) {
                    if constexpr (std::is_same_v<decltype(kind.field.member), TLabel * Form::*>)
                        return kind.field.member == caption;
                    else
                        return false;
                },
                controls[j]);
        if (!found)
            return false;
    }
    return true;
}

// A window's controls, checked when the window is compiled: the tab positions run 0, 1, 2 and
// so on once each, and every caption is a label described before the control it names. A table
// that breaks either does not compile, whichever window it belongs to.
template <class Form>
struct ControlTable : std::span<const ControlDescription<Form>> {
    constexpr ControlTable() = default;

    template <std::size_t N>
    consteval ControlTable(const ControlDescription<Form> (&controls)[N])
        : std::span<const ControlDescription<Form>>(controls)
    {
        if (!TabOrderIsComplete(controls))
            throw "the tab positions must run 0, 1, 2 and so on, once each";
        if (!CaptionsComeFirst(controls))
            throw "a caption must be a label described before the control it names";
    }
};

template <class Form>
struct FormDescription {
    const char* caption = "";
    // Outer bounds, frame and caption bar included.
    Bounds bounds{};
    TFontDescription font{};
    TColor color = clBtnFace;
    ControlTable<Form> controls{};
    // The control focused when the window first opens; by default the first in tab order.
    ControlField<Form> activeControl{};
};

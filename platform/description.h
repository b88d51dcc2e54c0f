// Typed descriptions of windows and their controls: what a form looks like, stored as data
// beside its class and applied when the form is created (see form_builder.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// The field of a form class that holds a control; its type tells which kind of control to build.
// clang-format off
template <class Form>
using ControlField = std::variant<std::monostate, TLabel* Form::*, TButton* Form::*,
                                  TEdit* Form::*, TSpinEdit* Form::*, TImage* Form::*,
                                  TMemo* Form::*>;
// clang-format on

template <class Form>
struct ControlDescription {
    ControlField<Form> field{};
    const char* name = "";
    Bounds bounds{};
    const char* text = "";
    // What a screen reader calls a control that shows no text of its own, such as a picture.
    const char* accessibleName = nullptr;
    // Without a font of its own a control shows the window's font.
    std::optional<TFontDescription> font{};
    // Labels fill their rectangle with this colour first; by default the window's.
    std::optional<TColor> background{};
    bool visible = true;
    // Labels: fit the rectangle to the text; pictures: to the picture. The top left corner
    // stays.
    bool autoSize = false;
    TAlignment alignment = TAlignment::Center;
    // Labels: the control this label is the caption of; a screen reader names it by the text.
    ControlField<Form> captionFor{};
    // Position in the window's tab order; controls without one take no keyboard focus.
    int tabOrder = -1;
    void (Form::*onClick)() = nullptr;
    // Spin boxes.
    int minValue = 0;
    int maxValue = 0;
    int value = 0;
    // Pictures: a resource path; a variant named "<base>@2x.<ext>" serves screens at twice the
    // density.
    const char* picture = nullptr;
};

template <class Form>
struct FormDescription {
    const char* caption = "";
    // Outer bounds, frame and caption bar included.
    Bounds bounds{};
    TFontDescription font{};
    TColor color = clBtnFace;
    std::span<const ControlDescription<Form>> controls{};
    // The control focused when the window first opens; by default the first in tab order.
    ControlField<Form> activeControl{};
};

// A label that fits its rectangle to its text and draws it from the left; the size given is
// what the text measured when the window was laid out.
template <class Form>
constexpr ControlDescription<Form>
FittedLabel(TLabel* Form::*field, const char* name, Bounds bounds, const char* text,
            TFontDescription font, void (Form::*onClick)() = nullptr)
{
    return {.field = field,
            .name = name,
            .bounds = bounds,
            .text = text,
            .font = font,
            .autoSize = true,
            .alignment = TAlignment::Left,
            .onClick = onClick};
}

// Fonts and colours of the described windows.
#include "look.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <cstring>

namespace {

struct FaceSubstitute {
    const char* face;
    const char* family;
};

// Metric-compatible or closest-in-spirit free faces, shipped with the program.
constexpr FaceSubstitute kFaceSubstitutes[] = {
    {"MS Sans Serif", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Monotype Corsiva", "Z003"},
    {"Garamond", "EB Garamond"},
};

} // namespace

QString FamilyForFace(const char* face)
{
    // The match is exact, case included: "Garamond" gives "EB Garamond", while "garamond" runs
    // through the whole table and goes to Qt under its own name.
    for (const auto& substitute : kFaceSubstitutes)
        if (std::strcmp(substitute.face, face) == 0)
            return QString::fromLatin1(substitute.family);
    return QString::fromUtf8(face);
}

QFont ToQFont(const TFontDescription& font)
{
    QFont result(FamilyForFace(font.face));
    // The height is taken as pixels, not points, so the logical DPI does not change it; Qt refuses
    // a size of zero or less.
    result.setPixelSize(font.height);
    result.setItalic(font.italic);
    result.setUnderline(font.underline);
    result.setKerning(false);
    return result;
}

QColor ToQColor(TColor color)
{
    // A system colour is read from the application's palette at the moment of the call, and red,
    // green and blue are then ignored.
    switch (color.system) {
    case TColor::System::BtnFace:
        return QApplication::palette().color(QPalette::Button);
    case TColor::System::WindowText:
        return QApplication::palette().color(QPalette::WindowText);
    case TColor::System::None:
        break;
    }
    return QColor(color.red, color.green, color.blue);
}

void ApplyFont(QWidget& widget, const TFontDescription& font)
{
    widget.setFont(ToQFont(font));
    QPalette palette = widget.palette();
    const QColor color = ToQColor(font.color);
    // A role set without a colour group is set in all of them, so disabled text takes this colour
    // too.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget.setPalette(palette);
}

void ApplyBackground(QWidget& widget, TColor color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    widget.setPalette(palette);
    // Without this a plain child widget leaves its background unpainted, and the Window colour set
    // above would not show.
    widget.setAutoFillBackground(true);
}

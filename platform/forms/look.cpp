// Fonts and colours of the described windows.
#include "look.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace {

struct FaceSubstitute {
    const char* face;
    const char* family;
};

// Metric-compatible or closest-in-spirit free faces, shipped with the program (Tsifmig Sans
// and Tsifmig Serif are Liberation Sans and Liberation Serif, cut down and renamed).
constexpr FaceSubstitute kFaceSubstitutes[] = {
    {"MS Sans Serif", "Tsifmig Sans"},
    {"Times New Roman", "Tsifmig Serif"},
    {"Monotype Corsiva", "Z003"},
    {"Garamond", "EB Garamond"},
};

// The fixed colours a window can give its texts.
constexpr TColor kFixedColours[] = {clAqua, clGray,  clLime,   clRed,
                                    clBlue, clBlack, clPurple, clTeal};

constexpr double kLegibleContrast = 4.5;

// t to the power of 2.4, for t in [0, 1]: t² times the fifth root of t², by Newton's method.
// The maths library's pow would load a fifth of a megabyte of its pages for this alone.
double PowerOfTwoPointFour(double t)
{
    const double square = t * t;
    double root = 1;
    for (int i = 0; i < 40; ++i)
        root -= (root * root * root * root * root - square) / (5 * root * root * root * root);
    return square * root;
}

double RelativeLuminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92
                                  : PowerOfTwoPointFour((channel + 0.055) / 1.055);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// What texts lie on: the button face (windows, labels, buttons) and the entries.
bool KeepsLegible(const QPalette& palette, const QColor& text)
{
    return ContrastRatio(text, palette.color(QPalette::Button)) >= kLegibleContrast &&
           ContrastRatio(text, palette.color(QPalette::Base)) >= kLegibleContrast;
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double first = RelativeLuminance(a) + 0.05;
    const double second = RelativeLuminance(b) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

QPalette WindowPalette(const QPalette& desktop, const QPalette& designed)
{
    for (const TColor fixed : kFixedColours) {
        const QColor text = ToQColor(fixed);
        // A colour that reads poorly even as designed (lime on the light face) decides nothing.
        if (KeepsLegible(designed, text) && !KeepsLegible(desktop, text))
            return designed;
    }
    return desktop;
}

QString FamilyForFace(const char* face)
{
    for (const auto& substitute : kFaceSubstitutes)
        if (std::strcmp(substitute.face, face) == 0)
            return QString::fromLatin1(substitute.family);
    return QString::fromUtf8(face);
}

QFont ToQFont(const TFontDescription& font)
{
    QFont result(FamilyForFace(font.face));
    result.setPixelSize(font.height);
    result.setItalic(font.italic);
    result.setUnderline(font.underline);
    result.setKerning(false);
    return result;
}

QColor ToQColor(TColor color)
{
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
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget.setPalette(palette);
}

void ApplyBackground(QWidget& widget, TColor color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// Turning described fonts and colours into Qt's, with free faces standing in for the desktop
// faces the descriptions name.
#pragma once

#include "description.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// The family that shows a face: the bundled free face metrically closest to it.
QString FamilyForFace(const char* face);

QFont ToQFont(const TFontDescription& font);
QColor ToQColor(TColor color);

// How well one colour reads on another: the ratio of their relative luminances (each plus 0.05)
// as WCAG defines it, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The palette the windows are drawn with. Their fixed text colours were chosen for a light
// button face and light entries (the designed palette): where the desktop's face or entries
// would leave such a text below 4.5:1, the windows keep the designed palette, whole, so that
// the desktop's own text colours on it stay legible too; otherwise they follow the desktop.
QPalette WindowPalette(const QPalette& desktop, const QPalette& designed);

// Gives a widget a font and shows its text, whatever the role, in the font's colour.
void ApplyFont(QWidget& widget, const TFontDescription& font);
void ApplyBackground(QWidget& widget, TColor color);

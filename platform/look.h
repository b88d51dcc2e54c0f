// Turning described fonts and colours into Qt's, with free faces standing in for the desktop
// faces the descriptions name.
#pragma once

#include "description.h"

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

// The family that shows a face: the bundled free face metrically closest to it.
QString FamilyForFace(const char* face);

QFont ToQFont(const TFontDescription& font);
QColor ToQColor(TColor color);

// Gives a widget a font and shows its text, whatever the role, in the font's colour.
void ApplyFont(QWidget& widget, const TFontDescription& font);
void ApplyBackground(QWidget& widget, TColor color);

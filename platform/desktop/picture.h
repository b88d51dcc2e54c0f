// Pictures from the program's resources.
#pragma once

#include <QImage>
#include <QString>

// Reads a PNG picture with Qt's own decoder, without asking every image plugin first.
QImage ReadPng(const QString& path);

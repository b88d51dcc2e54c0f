// Pictures from the program's resources.
#include "picture.h"

#include <QImageReader>

QImage ReadPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

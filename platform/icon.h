// The application icon: a picture for each size it was drawn at, read from the program's
// resources when the desktop asks for it and not kept.
#pragma once

#include <QIcon>
#include <QString>

#include <map>

// The icon from its renderings, by their width and height in pixels. The desktop is offered
// every one at its own size; other sizes are scaled from the nearest larger one.
QIcon IconFromRenderings(std::map<int, QString> renderings);

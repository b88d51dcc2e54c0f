// The application icon: a picture for each size it was drawn at, read from the program's
// resources when the desktop asks for it and not kept.
#pragma once

#include <QIcon>
#include <QString>

#include <map>

// The icon from its renderings, by their width and height in pixels. The desktop is offered
// every one at its own size; other sizes are scaled from the nearest larger one.
QIcon IconFromRenderings(std::map<int, QString> renderings);

// Makes the icon of the renderings the application's. Until the first window is on the screen
// the windows are given the rendering of `firstSize` alone: decoding the others and handing them
// to the desktop would hold its first frame up by 3 ms. The desktop is given them right after.
void SetApplicationIcon(std::map<int, QString> renderings, int firstSize);

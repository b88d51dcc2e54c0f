// The bound on what a paste or a drop may leave in an entry.
#pragma once

#include <QtGlobal>

class QLineEdit;

// The longest text a paste or a drop may leave in an entry, in UTF-16 code units: far beyond
// any number or answer (a megabyte of digits and more), and short enough that the entry's
// layout and undo history of it stay under 100 MiB. A paste or drop past it is refused with
// the default beep and changes nothing.
constexpr qsizetype kLongestPastedText = 1'100'000;
// Puts that bound on the entry: Ctrl+V and Shift+Insert, the middle button's paste of the
// selection, the context menu's paste, and drops; and bounds the entry's undo history.
void LimitPastes(QLineEdit& entry);

// What a screen reader learns of a described window: the roles of the controls Qt does not know
// (windows, pictures, spin boxes, labels that work as links), the names of controls that a
// caption label stands beside, and the labels that tell the user something when they appear.
#pragma once

#include <cstdint>

class QLabel;
class QWidget;
class TLabel;
enum class TAppearance : std::uint8_t;

// Registers the accessible interfaces of the platform's own controls with Qt, and what keeps
// screen readers' views of them current; once per process, before the first control is asked
// for its interface.
void InstallAccessibleInterfaces();

// Makes caption the label of control: a screen reader then names the control, and the entry
// that holds its keyboard focus, by the caption's text.
void NameByCaption(QLabel& caption, QWidget& control);

// Makes a label that runs a handler when clicked a link to a screen reader, which can press it.
void RegisterAsLink(TLabel& label);

// How a screen reader is told that the label appeared (description.h).
void TellAppearance(TLabel& label, TAppearance appearance);

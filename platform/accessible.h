// What a screen reader learns of a described window: the roles of the controls Qt does not know
// (pictures, spin boxes) and the names of controls that a caption label stands beside.
#pragma once

class QLabel;
class QWidget;

// Registers the accessible interfaces of the platform's own controls with Qt; once per process,
// before the first control is asked for its interface.
void InstallAccessibleInterfaces();

// Makes caption the label of control: a screen reader then names the control, and the entry
// that holds its keyboard focus, by the caption's text.
void NameByCaption(QLabel& caption, QWidget& control);

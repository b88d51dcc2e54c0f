// Accessible roles and names of the platform's controls.
#include "accessible.h"

#include "controls.h"
#include "form.h"
#include "spinedit.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace {

QAccessibleInterface* PlatformAccessible(const QString&, QObject* object)
{
    // A window that is no dialog or main window of Qt's own is otherwise reported as a pane.
    if (auto* form = dynamic_cast<TForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* image = dynamic_cast<TImage*>(object))
        return new QAccessibleWidget(image, QAccessible::Graphic);
    if (auto* spin = dynamic_cast<TSpinEdit*>(object))
        return new QAccessibleWidget(spin, QAccessible::SpinBox);
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    [[maybe_unused]] static const bool installed =
        (QAccessible::installFactory(&PlatformAccessible), true);
}

void NameByCaption(QLabel& caption, QWidget& control)
{
    caption.setBuddy(&control);
    // Qt names a widget by the label whose buddy it is only among the label's siblings; the
    // entry inside a compound control is not one of them.
    if (QWidget* focus = control.focusProxy())
        focus->setAccessibleName(caption.text());
}

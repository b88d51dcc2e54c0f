// Accessible roles and names of the platform's controls.
#include "accessible.h"

#include "application.h"
#include "controls.h"
#include "form.h"
#include "spinedit.h"

#include <QAccessibleWidget>
#include <QLabel>

namespace {

// A label that runs a handler when clicked is a link: a screen reader says so and can press it,
// though it takes no keyboard focus.
class ClickableLabel : public QAccessibleWidget {
public:
    explicit ClickableLabel(TLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return Label().text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction() && Label().OnClick)
            Application->RunHandler(Label().OnClick);
    }

private:
    TLabel& Label() const { return *static_cast<TLabel*>(widget()); }
};

// A label says its text only while it is shown: hidden, it may hold what the user is not to
// see yet (the number of a task in the middle of its showings).
class PlainLabel : public QAccessibleWidget {
public:
    explicit PlainLabel(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind != QAccessible::Name)
            return QAccessibleWidget::text(kind);
        if (widget()->isHidden())
            return {};
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? static_cast<QLabel*>(widget())->text() : name;
    }

    // A caption is the label of the control beside it.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto related = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label)
            if (QWidget* buddy = static_cast<QLabel*>(widget())->buddy())
                if (QAccessibleInterface* control = QAccessible::queryAccessibleInterface(buddy))
                    related.append({control, QAccessible::Label});
        return related;
    }
};

QAccessibleInterface* PlatformAccessible(const QString&, QObject* object)
{
    // A window that is no dialog or main window of Qt's own is otherwise reported as a pane.
    if (auto* form = dynamic_cast<TForm*>(object))
        return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* image = dynamic_cast<TImage*>(object))
        return new QAccessibleWidget(image, QAccessible::Graphic);
    if (auto* label = dynamic_cast<TLabel*>(object))
        return new PlainLabel(label);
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

void RegisterAsLink(TLabel& label)
{
    // Qt's own interface for labels comes first when one is asked for, so the link's takes the
    // label's place in the registry.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&label))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    QAccessible::registerAccessibleInterface(new ClickableLabel(&label));
}

void NameByCaption(QLabel& caption, QWidget& control)
{
    caption.setBuddy(&control);
    // Qt names a widget by the label whose buddy it is only among the label's siblings; the
    // entry inside a compound control is not one of them.
    if (QWidget* focus = control.focusProxy())
        focus->setAccessibleName(caption.text());
}

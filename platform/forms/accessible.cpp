// Accessible roles, names, values and events of the platform's controls.
#include "accessible.h"

#include "accessibility_hold.h"
#include "application.h"
#include "controls.h"
#include "description.h"
#include "form.h"
#include "input_hold.h"
#include "spinedit.h"

#include <QAccessibleWidget>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QtGlobal>

namespace {

const char* const kAppearanceProperty = "tsifmigAppearance";

TAppearance AppearanceOf(const QWidget& label)
{
    const QVariant appearance = label.property(kAppearanceProperty);
    return appearance.isValid() ? static_cast<TAppearance>(appearance.toInt()) : TAppearance::Quiet;
}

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
// see yet (the number of a task in the middle of its showings). A message of the program's is
// a notification, which screen readers say when it appears.
class PlainLabel : public QAccessibleWidget {
public:
    explicit PlainLabel(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override
    {
        return AppearanceOf(*widget()) == TAppearance::Notification ? QAccessible::Notification
                                                                    : QAccessible::StaticText;
    }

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
        if (match & QAccessible::Labelled)
            if (QWidget* buddy = static_cast<QLabel*>(widget())->buddy())
                if (QAccessibleInterface* control = QAccessible::queryAccessibleInterface(buddy))
                    related.append({control, QAccessible::Labelled});
        return related;
    }
};

// A spin box as screen readers know one: a value within its range, the text, a step up and
// down as actions, and the keyboard focus, which the entry inside holds, taken as the box's.
class SpinBox : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SpinBox(TSpinEdit* spin) : QAccessibleWidget(spin, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        // What is read and edited is the entry's text.
        if (type == QAccessible::TextInterface || type == QAccessible::EditableTextInterface)
            if (QAccessibleInterface* editor =
                    QAccessible::queryAccessibleInterface(Spin().Editor()))
                return editor->interface_cast(type);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return Spin().Text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QLineEdit& editor = *Spin().Editor();
        state.focusable = editor.focusPolicy() != Qt::NoFocus;
        state.focused = editor.hasFocus();
        state.readOnly = editor.isReadOnly();
        state.editable = !editor.isReadOnly();
        return state;
    }

    QVariant currentValue() const override { return Spin().Value(); }
    void setCurrentValue(const QVariant& value) override { Spin().SetValue(value.toLongLong()); }
    QVariant maximumValue() const override { return Spin().MaxValue(); }
    QVariant minimumValue() const override { return Spin().MinValue(); }
    QVariant minimumStepSize() const override { return Spin().Increment(); }

    QStringList actionNames() const override
    {
        // The box takes the focus, which its entry holds, as a focusable control does.
        return {setFocusAction(), increaseAction(), decreaseAction()};
    }
    void doAction(const QString& action) override
    {
        if (action == increaseAction())
            Spin().Step(+1);
        else if (action == decreaseAction())
            Spin().Step(-1);
        else if (action == setFocusAction())
            Spin().Editor()->setFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == increaseAction())
            return {QStringLiteral("Up")};
        if (action == decreaseAction())
            return {QStringLiteral("Down")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    TSpinEdit& Spin() const { return *static_cast<TSpinEdit*>(widget()); }
};

// A push button that a screen reader presses is clicked once for each press, as the mouse
// clicks it; Qt's own button animates a press, and presses that come while it does are lost.
// The click comes from the event loop, so that the screen reader is answered at once.
class Button : public QAccessibleWidget {
public:
    explicit Button(TButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<TButton*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.pressed = static_cast<TButton*>(widget())->isDown();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (widget()->isEnabled())
            QMetaObject::invokeMethod(
                widget(),
                [button = QPointer<TButton>(static_cast<TButton*>(widget()))] {
                    if (button)
                        button->click();
                },
                Qt::QueuedConnection);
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
        return new SpinBox(spin);
    if (auto* button = dynamic_cast<TButton*>(object))
        return new Button(button);
    return nullptr;
}

TSpinEdit* SpinBoxOfEditor(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    auto* spin = widget ? dynamic_cast<TSpinEdit*>(widget->parentWidget()) : nullptr;
    return spin && spin->Editor() == widget ? spin : nullptr;
}

void Update(QAccessibleEvent* event);

// Hands an event to the platform's bridge, past this handler.
void PassOn(QAccessibleEvent* event)
{
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&Update);
}

void NameChanged(QObject* object)
{
    QAccessibleEvent changed(object, QAccessible::NameChanged);
    PassOn(&changed);
}

// A revealed text, said once: through Qt's announcement where it has one, otherwise as the
// AT-SPI bridge of later Qt versions sends it.
void Announce(TLabel& label)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(&label);
    if (!interface)
        return;
    const QString message = interface->text(QAccessible::Name);
    if (message.isEmpty())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(&label, message);
    QAccessible::updateAccessibility(&announcement);
#else
    QDBusConnection bridge(QStringLiteral("a11y"));
    if (!bridge.isConnected())
        return;
    constexpr int kPolite = 1;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(interface)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
    signal << QString() << kPolite << 0 << QVariant::fromValue(QDBusVariant(message))
           << QVariantMap();
    bridge.send(signal);
#endif
}

// Keeps what screen readers hold of the controls current. A client caches names, so a label's
// name, which is empty while it is hidden, is told as it changes: before it is shown, and once
// it is hidden. The entry that holds a spin box's focus gives the focus to the box.
void Update(QAccessibleEvent* event)
{
    QObject* object = event->object();
    if (event->type() == QAccessible::Focus) {
        if (TSpinEdit* spin = SpinBoxOfEditor(object)) {
            QAccessibleEvent focus(spin, QAccessible::Focus);
            PassOn(&focus);
            return;
        }
    }
    auto* label = dynamic_cast<TLabel*>(object);
    if (label && event->type() == QAccessible::ObjectShow) {
        NameChanged(label);
        PassOn(event);
        if (AppearanceOf(*label) == TAppearance::Announcement && InputHold::Holding())
            InputHold::Keep([label = QPointer<TLabel>(label)] {
                if (label && label->isVisible())
                    Announce(*label);
            });
        return;
    }
    PassOn(event);
    if (label && event->type() == QAccessible::ObjectHide)
        NameChanged(label);
}

} // namespace

void InstallAccessibleInterfaces()
{
    [[maybe_unused]] static const bool installed =
        (QAccessible::installFactory(&PlatformAccessible),
         QAccessible::installUpdateHandler(&Update), KeepKeysAheadOfLaterInput(),
         HoldAccessibilityCallsOnceConnected(), true);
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

void TellAppearance(TLabel& label, TAppearance appearance)
{
    if (appearance != TAppearance::Quiet)
        label.setProperty(kAppearanceProperty, static_cast<int>(appearance));
}

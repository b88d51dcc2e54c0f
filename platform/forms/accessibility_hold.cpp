// A hold in front of Qt's AT-SPI bridge.
#include "accessibility_hold.h"

#include "application.h"
#include "input_hold.h"
#include "paste_limit.h"
#include "spinedit.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <iterator>

namespace {

// Where Qt's bridge serves every accessible object, on its connection to the bus.
const QString kBridgeConnection = QStringLiteral("a11y");
const QString kObjectsPath = QStringLiteral("/org/a11y/atspi/accessible");

// The calls that change something: press, focus, move, type, select, set.
bool Changes(const QDBusMessage& call)
{
    struct Calls {
        const char* interface;
        std::initializer_list<const char*> members; // empty: all of them
    };
    static const Calls changing[] = {
        {"org.a11y.atspi.Action", {"DoAction"}},
        {"org.a11y.atspi.Component",
         {"GrabFocus", "SetExtents", "SetPosition", "SetSize", "ScrollTo", "ScrollToPoint"}},
        {"org.a11y.atspi.EditableText", {}},
        {"org.a11y.atspi.Text",
         {"SetCaretOffset", "AddSelection", "RemoveSelection", "SetSelection", "ScrollSubstringTo",
          "ScrollSubstringToPoint"}},
        {"org.a11y.atspi.Value", {"SetCurrentValue"}},
        {"org.a11y.atspi.Selection",
         {"SelectChild", "DeselectSelectedChild", "DeselectChild", "SelectAll", "ClearSelection"}},
        {"org.freedesktop.DBus.Properties", {"Set"}},
    };
    const QString member = call.member();
    return std::any_of(std::begin(changing), std::end(changing), [&](const Calls& calls) {
        return call.interface() == QLatin1String(calls.interface) &&
               (calls.members.size() == 0 ||
                std::any_of(calls.members.begin(), calls.members.end(),
                            [&](const char* name) { return member == QLatin1String(name); }));
    });
}

// The answer a changing call gets at once when it is kept: what the bridge answers when the call
// succeeds (most say so with true; setting a property or a value, and copying, say nothing).
QDBusMessage AnswerAtOnce(const QDBusMessage& call)
{
    const QString member = call.member();
    if (call.interface() == QLatin1String("org.freedesktop.DBus.Properties") ||
        member == QLatin1String("SetCurrentValue") || member == QLatin1String("CopyText"))
        return call.createReply();
    return call.createReply(QVariant(true));
}

// Where a kept call's own answer goes once it has been carried out: nowhere, as the screen
// reader was answered when the call came.
QDBusConnection Nowhere()
{
    return QDBusConnection(QStringLiteral("tsifmig-answered-already"));
}

// The entry a screen reader's edit is for: an answer entry, or the one inside a spin box.
QLineEdit* EntryAt(const QString& path)
{
    bool number = false;
    const QAccessible::Id id = path.section(u'/', -1).toUInt(&number);
    QAccessibleInterface* interface = number ? QAccessible::accessibleInterface(id) : nullptr;
    QObject* object = interface ? interface->object() : nullptr;
    if (auto* spin = dynamic_cast<TSpinEdit*>(object))
        return spin->Editor();
    return qobject_cast<QLineEdit*>(object);
}

// Runs now, or at the end of the busy spell.
void Soon(std::function<void()> action)
{
    if (InputHold::Holding())
        InputHold::Keep(std::move(action));
    else
        QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

// A screen reader's paste is the entry's own, with the bound and the wait that answers the
// desktop meanwhile, not Qt's clipboard; what it inserts or sets keeps the bound on pastes (a
// text past it is refused with the beep). Qt's bridge takes the text's length from the call and
// pads the text to it: the length is held to the text's. Whether the call was answered here.
bool BoundEdit(QDBusMessage& call, const QDBusConnection& connection)
{
    if (call.interface() != QLatin1String("org.a11y.atspi.EditableText"))
        return false;
    QLineEdit* entry = EntryAt(call.path());
    if (!entry)
        return false;
    const QString member = call.member();
    QVariantList arguments = call.arguments();
    const auto refuse = [&] {
        connection.send(call.createReply(QVariant(false)));
        Soon([] { Application->Beep(); });
        return true;
    };
    if (member == QLatin1String("PasteText") && arguments.size() == 1) {
        connection.send(call.createReply(QVariant(true)));
        Soon([to = QPointer<QLineEdit>(entry), position = arguments[0].toInt()] {
            if (!to)
                return;
            to->deselect();
            to->setCursorPosition(position);
            QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier,
                            QStringLiteral("\x16"));
            QApplication::sendEvent(to, &paste);
        });
        return true;
    }
    if (member == QLatin1String("InsertText") && arguments.size() == 3) {
        QString text = arguments[1].toString();
        const int length = arguments[2].toInt();
        if (length >= 0 && length < text.size())
            text.truncate(length);
        if (entry->text().size() + text.size() > kLongestPastedText)
            return refuse();
        arguments[1] = text;
        arguments[2] = static_cast<int>(text.size());
        call.setArguments(arguments);
        return false;
    }
    if (member == QLatin1String("SetTextContents") && arguments.size() == 1 &&
        arguments[0].toString().size() > kLongestPastedText)
        return refuse();
    return false;
}

// The signature of each method's arguments, by interface and member, as the bridge describes
// its objects: Qt's bridge reads a call's arguments by position without looking, and one short
// of them crashes it.
class Signatures {
public:
    // Whether the call's arguments are those of its method; a method not described passes.
    bool Fit(const QDBusMessage& call, const QDBusVirtualObject& bridge)
    {
        if (call.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            static const QHash<QString, QString> properties = {
                {QStringLiteral("Get"), QStringLiteral("ss")},
                {QStringLiteral("Set"), QStringLiteral("ssv")},
                {QStringLiteral("GetAll"), QStringLiteral("s")}};
            const auto expected = properties.constFind(call.member());
            return expected == properties.cend() || *expected == call.signature();
        }
        if (!described_.contains(call.interface())) {
            Read(bridge.introspect(call.path()));
            // The bridge takes a value set as a property also as a call of this name, with the
            // property's arguments.
            signatures_.insert(QStringLiteral("org.a11y.atspi.Value.SetCurrentValue"),
                               QStringLiteral("ssv"));
        }
        const auto expected = signatures_.constFind(call.interface() + u'.' + call.member());
        return expected == signatures_.cend() || *expected == call.signature();
    }

private:
    void Read(const QString& description)
    {
        // The bridge describes its interfaces one after another, with no node around them.
        QXmlStreamReader xml(QStringLiteral("<node>%1</node>").arg(description));
        QString interface;
        QString method;
        QString arguments;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            const auto name = xml.name();
            if (token == QXmlStreamReader::StartElement) {
                const auto attributes = xml.attributes();
                if (name == QLatin1String("interface")) {
                    interface = attributes.value(QLatin1String("name")).toString();
                    described_.insert(interface);
                } else if (name == QLatin1String("method")) {
                    method = attributes.value(QLatin1String("name")).toString();
                    arguments.clear();
                } else if (name == QLatin1String("arg") && !method.isEmpty() &&
                           attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
                    arguments += attributes.value(QLatin1String("type"));
                }
            } else if (token == QXmlStreamReader::EndElement && name == QLatin1String("method")) {
                signatures_.insert(interface + u'.' + method, arguments);
                method.clear();
            }
        }
    }

    QSet<QString> described_;
    QHash<QString, QString> signatures_;
};

// Takes the bridge's place on the bus and hands it every call, the changing ones only once the
// UI thread is free. The screen reader is answered at once, and does not wait for the task.
class HeldBridge : public QDBusVirtualObject {
public:
    HeldBridge(QDBusVirtualObject& bridge, QObject* parent)
        : QDBusVirtualObject(parent), bridge_(&bridge)
    {
    }

    QString introspect(const QString& path) const override
    {
        return bridge_ ? bridge_->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (!bridge_)
            return false;
        if (message.type() == QDBusMessage::MethodCallMessage &&
            !signatures_.Fit(message, *bridge_)) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("Arguments of %1 do not fit its method").arg(message.member())));
            return true;
        }
        QDBusMessage call = message;
        if (BoundEdit(call, connection))
            return true;
        if (!InputHold::Holding() || !Changes(call))
            return bridge_->handleMessage(call, connection);
        if (!call.isReplyRequired() || connection.send(AnswerAtOnce(call))) {
            InputHold::Keep([bridge = bridge_, call] {
                if (bridge)
                    bridge->handleMessage(call, Nowhere());
            });
            return true;
        }
        InputHold::Keep([bridge = bridge_, call, connection] {
            if (bridge)
                bridge->handleMessage(call, connection);
        });
        return true;
    }

private:
    QPointer<QDBusVirtualObject> bridge_;
    Signatures signatures_;
};

// Puts the hold in place once the bridge is on the bus, which it joins when accessibility turns
// on, after telling its observers.
class BridgeWatch : public QAccessible::ActivationObserver {
    void accessibilityActiveChanged(bool active) override
    {
        if (active && qApp)
            QMetaObject::invokeMethod(qApp, &HoldAccessibilityCalls, Qt::QueuedConnection);
    }
};

} // namespace

void HoldAccessibilityCallsOnceConnected()
{
    static BridgeWatch watch;
    [[maybe_unused]] static const bool installed =
        (QAccessible::installActivationObserver(&watch), true);
    if (QAccessible::isActive() && qApp)
        QMetaObject::invokeMethod(qApp, &HoldAccessibilityCalls, Qt::QueuedConnection);
}

void HoldAccessibilityCalls()
{
    // Without a screen reader there is no bridge, and no D-Bus client need be started.
    if (!QAccessible::isActive())
        return;
    QDBusConnection bus(kBridgeConnection);
    if (!bus.isConnected())
        return;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(kObjectsPath));
    if (!bridge || dynamic_cast<HeldBridge*>(bridge))
        return;
    bus.unregisterObject(kObjectsPath);
    bus.registerVirtualObject(kObjectsPath, new HeldBridge(*bridge, bridge),
                              QDBusConnection::SubPath);
}

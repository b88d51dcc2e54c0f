// A hold in front of Qt's AT-SPI bridge.
#include "accessibility_hold.h"

#include "input_hold.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>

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
        if (!InputHold::Holding() || !Changes(message))
            return bridge_->handleMessage(message, connection);
        if (!message.isReplyRequired() || connection.send(AnswerAtOnce(message))) {
            InputHold::Keep([bridge = bridge_, message] {
                if (bridge)
                    bridge->handleMessage(message, Nowhere());
            });
            return true;
        }
        InputHold::Keep([bridge = bridge_, message, connection] {
            if (bridge)
                bridge->handleMessage(message, connection);
        });
        return true;
    }

private:
    QPointer<QDBusVirtualObject> bridge_;
};

} // namespace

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

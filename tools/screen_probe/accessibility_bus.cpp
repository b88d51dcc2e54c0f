// The accessibility bus, and a screen reader's calls on it.
#include "accessibility_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QThread>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Starts a session bus and the accessibility launcher in a directory of their own, then makes a
// screen reader's calls over D-Bus. The constructor goes in steps, each needing what the one
// before it made: the bus's socket, the launcher, the accessibility bus's address, a connection to
// it, an answering registry. Later D-Bus calls go through bus_, the connection that is left. A
// search walks the tree of objects with blocking calls, while typing is sent without waiting. The
// registry can be stopped and continued by signal, and its remembered process id lets the
// destructor wake it before the processes are ended.
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

// The condition is tried before the clock is looked at, so it runs at least once even with a zero
// timeout. The timeout is checked only between tries: a condition that blocks can overrun it by
// the length of one try.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

AccessibilityBus::AccessibilityBus()
{
    // What the buses say of themselves is of no interest to a test's output.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // mkdtemp writes the chosen name over the six X's, so this must be an array that can be
    // written to and not a pointer to a literal.
    char pattern[] = "/tmp/tsifmig-a11y-XXXXXX";
    directory_ = mkdtemp(pattern);
    const std::string socket = directory_ + "/bus";
    // A launcher the bus starts itself, asked before the one below has its name, takes the same
    // directory from the bus's environment: not the home directory, which other sessions share.
    processes_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + socket},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + directory_}, -1, true, quiet));
    // The launcher started next is given this address, so the socket has to be there first; its
    // file appearing is the sign waited for.
    if (!WaitFor([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10)))
        throw std::runtime_error("the session bus did not start");
    address_ = "unix:path=" + socket;
    // The launcher puts the bus under XDG_RUNTIME_DIR, else in the home directory, where other
    // sessions have theirs; its registry daemon wants an X display, any will do. Each is ended
    // with the processes it started.
    processes_.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                 "XDG_RUNTIME_DIR=" + directory_,
                                 "DISPLAY=" + registryDisplay_.Display()},
        -1, true, quiet));
    // The children hold copies of it as their output and errors from their start, so this one is
    // no longer needed.
    close(quiet);
    // Qt keeps connections by name for the whole process and hands back the existing one for a
    // name in use. The directory is this object's alone, which makes both names its own too.
    connectionName_ = QStringLiteral("tsifmig-session-%1").arg(QString::fromStdString(directory_));
    QDBusConnection session =
        QDBusConnection::connectToBus(QString::fromStdString(address_), connectionName_);
    QString accessibility;
    WaitFor(
        [&] {
            // Until the launcher has taken its name on the session bus this gives an error, which
            // leaves the string empty and is asked again. The string itself, not the wait's
            // result, tells afterwards whether it worked.
            const QDBusReply<QString> reply = session.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
            accessibility = reply.isValid() ? reply.value() : QString();
            return !accessibility.isEmpty();
        },
        std::chrono::seconds(10));
    if (accessibility.isEmpty())
        throw std::runtime_error("the accessibility bus did not start");
    // The launcher may give the address before its bus accepts connections.
    const QString name = connectionName_ + QStringLiteral("-a11y");
    WaitFor(
        [&] {
            bus_ = QDBusConnection::connectToBus(accessibility, name);
            if (bus_->isConnected())
                return true;
            // A failed connection stays known under its name. Without the disconnect the next try
            // would be given the same dead connection instead of opening a new one.
            bus_.reset();
            QDBusConnection::disconnectFromBus(name);
            return false;
        },
        std::chrono::seconds(10));
    if (!bus_)
        throw std::runtime_error("cannot connect to the accessibility bus at " +
                                 accessibility.toStdString());
    // The registry comes up after its bus, slowly on a busy machine: a program started before
    // it answers waits to join, longer each time it asks in vain. It is asked here until it
    // answers, as a desktop's is up before the programs of its session.
    WaitFor(
        [&] {
            const QDBusMessage question = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"),
                QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("GetRegisteredEvents"));
            // An error and a silence of 2000 ms both count as not yet. As one try may block that
            // long, the whole wait can take about 22 seconds.
            return bus_->call(question, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
        },
        std::chrono::seconds(20));
}

AccessibilityBus::~AccessibilityBus()
{
    // A stopped process takes no SIGTERM: it would outlive its bus.
    ContinueRegistry();
    // Qt holds a named connection open until it is disconnected by name, so dropping the copy in
    // bus_ is not enough. The names must be those the constructor made.
    bus_.reset();
    QDBusConnection::disconnectFromBus(connectionName_ + QStringLiteral("-a11y"));
    QDBusConnection::disconnectFromBus(connectionName_);
    // Taken from the back, the launcher ends before the session bus it is connected to; a vector's
    // own destruction promises no order. The directory goes after both, as they use it, and
    // registryDisplay_ ends later still, with the members.
    while (!processes_.empty())
        processes_.pop_back();
    std::filesystem::remove_all(directory_);
}

pid_t AccessibilityBus::RegistryPid()
{
    const QString registry = QStringLiteral("org.a11y.atspi.Registry");
    QDBusConnectionInterface* bus = bus_->interface();
    // The bus starts the registry when it is first asked for.
    if (!bus->isServiceRegistered(registry).value())
        bus->startService(registry);
    // The bus answers this itself, so the id is found even while the registry is stopped and
    // answers nothing.
    const QDBusReply<uint> pid = bus->servicePid(registry);
    return pid.isValid() && pid.value() != 0 ? static_cast<pid_t>(pid.value()) : -1;
}

bool AccessibilityBus::StopRegistry()
{
    // Only one process id is remembered, so one stopped earlier is let go before another can take
    // its place; otherwise it would stay stopped with nobody knowing of it.
    ContinueRegistry();
    const pid_t registry = RegistryPid();
    // The check comes before the signal because kill takes -1, the value for not found, to mean
    // every process it may signal.
    if (registry <= 0 || kill(registry, SIGSTOP) != 0)
        return false;
    stoppedRegistry_ = registry;
    return true;
}

void AccessibilityBus::ContinueRegistry()
{
    // The id is cleared as it is used, so a second call does nothing and cannot signal a later
    // process that was given the same number.
    if (stoppedRegistry_ > 0)
        kill(std::exchange(stoppedRegistry_, -1), SIGCONT);
}

std::vector<std::string> AccessibilityBus::ClientEnvironment() const
{
    // The session bus's address is enough: the accessibility bus's is asked for there, at
    // org.a11y.Bus, as the constructor does.
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

std::vector<AccessibleObject> AccessibilityBus::Children(const AccessibleObject& object)
{
    const QDBusMessage reply = bus_->call(QDBusMessage::createMethodCall(
        object.service, object.path, kAccessible, QStringLiteral("GetChildren")));
    std::vector<AccessibleObject> children;
    // A failed call looks the same as an object without children, so a program that goes away
    // during a search is simply passed over.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    // The answer is an array of pairs, a service name and an object path. The argument is read
    // strictly in order, so each begin needs its end before the next element can be read.
    const auto argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        AccessibleObject child;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> child.service >> path;
        argument.endStructure();
        child.path = path.path();
        children.push_back(child);
    }
    argument.endArray();
    return children;
}

QString AccessibilityBus::Name(const AccessibleObject& object)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        object.service, object.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // The property comes wrapped in a variant, hence the two steps to unwrap it below. A failed
    // read gives an empty string, which cannot be told from an object whose name is empty.
    get << kAccessible << QStringLiteral("Name");
    const QDBusReply<QDBusVariant> reply = bus_->call(get);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

bool AccessibilityBus::Offers(const AccessibleObject& object, const QString& interface)
{
    const QDBusReply<QStringList> reply = bus_->call(QDBusMessage::createMethodCall(
        object.service, object.path, kAccessible, QStringLiteral("GetInterfaces")));
    return reply.isValid() && reply.value().contains(interface);
}

// Searches depth first, each child before what is under it. The depth counts the levels still
// allowed below the children: 0 looks at the children alone, so the 6 that Find gives reaches
// seven levels under the registry's root.
std::optional<AccessibleObject> AccessibilityBus::FindUnder(const AccessibleObject& parent,
                                                            const QString& name,
                                                            const QString& interface, int depth)
{
    for (const AccessibleObject& child : Children(parent)) {
        // The name is compared first, so that the second call over the bus is made only for
        // objects whose name fits.
        if (Name(child) == name && Offers(child, interface))
            return child;
        if (depth > 0)
            if (auto found = FindUnder(child, name, interface, depth - 1))
                return found;
    }
    return std::nullopt;
}

std::optional<AccessibleObject> AccessibilityBus::Find(const QString& name,
                                                       const QString& interface,
                                                       std::chrono::milliseconds timeout)
{
    const AccessibleObject registry{QStringLiteral("org.a11y.atspi.Registry"),
                                    QStringLiteral("/org/a11y/atspi/accessible/root")};
    std::optional<AccessibleObject> found;
    // Each try walks the tree afresh, since programs and their controls may appear in between. The
    // timeout is looked at only between walks, and a walk makes many blocking calls.
    WaitFor([&] { return (found = FindUnder(registry, name, interface, 6)).has_value(); }, timeout);
    return found;
}

bool AccessibilityBus::InsertText(const AccessibleObject& object, int position, const QString& text)
{
    QDBusMessage insert = QDBusMessage::createMethodCall(
        object.service, object.path, QStringLiteral("org.a11y.atspi.EditableText"),
        QStringLiteral("InsertText"));
    // D-Bus derives the message's signature from the C++ types, so the length is made an int:
    // size() may give a wider type, which would be sent as another signature.
    insert << position << text << int(text.size());
    // Sent without waiting: the answer may come only once the program is free.
    return bus_->send(insert);
}

bool AccessibilityBus::DeleteText(const AccessibleObject& object, int start, int end)
{
    QDBusMessage remove = QDBusMessage::createMethodCall(
        object.service, object.path, QStringLiteral("org.a11y.atspi.EditableText"),
        QStringLiteral("DeleteText"));
    remove << start << end;
    // As for an insertion, true says only that the message was sent, not that the program has
    // changed its text.
    return bus_->send(remove);
}

bool AccessibilityBus::Call(const AccessibleObject& object, const QString& interface,
                            const QString& member, const QVariantList& arguments,
                            std::chrono::milliseconds timeout)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(object.service, object.path, interface, member);
    call.setArguments(arguments);
    // When the time runs out Qt makes an error message itself, so a late answer and a refusal both
    // come out as false.
    return bus_->call(call, QDBus::Block, static_cast<int>(timeout.count())).type() ==
           QDBusMessage::ReplyMessage;
}

QString AccessibilityBus::Text(const AccessibleObject& object)
{
    // The end -1 stands for the end of the text, which spares asking for its length first. A
    // failed call gives an empty string.
    const QDBusReply<QString> reply =
        bus_->call(QDBusMessage::createMethodCall(object.service, object.path,
                                                  QStringLiteral("org.a11y.atspi.Text"),
                                                  QStringLiteral("GetText"))
                   << 0 << -1);
    return reply.isValid() ? reply.value() : QString();
}

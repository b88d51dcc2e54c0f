// A private session bus with the desktop's accessibility bus (AT-SPI) on it, as a screen
// reader finds it, and the calls a screen reader makes: find a control by its name, type into
// it, read its text.
#pragma once

#include "child_process.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AccessibleObject {
    QString service;
    QString path;
};

class AccessibilityBus {
public:
    // Throws when the buses do not start.
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // What puts a Qt program on this bus, with its accessibility on.
    std::vector<std::string> ClientEnvironment() const;

    // The registry (the daemon that introduces programs to screen readers), started if it is not
    // running yet; -1 when it cannot be found.
    pid_t RegistryPid();
    // The registry stopped (SIGSTOP) as a hung one is: the bus takes calls to it and they are
    // never answered. False when it cannot be found.
    bool StopRegistry();
    // Lets it go on (SIGCONT), so that it answers what it was asked meanwhile.
    void ContinueRegistry();

    // The first object of a program on the bus with that name that offers the interface
    // ("org.a11y.atspi.EditableText"), once there is one.
    std::optional<AccessibleObject> Find(const QString& name, const QString& interface,
                                         std::chrono::milliseconds timeout);
    QString Name(const AccessibleObject& object);
    // EditableText.InsertText, as a screen reader's typing does it.
    bool InsertText(const AccessibleObject& object, int position, const QString& text);
    // EditableText.DeleteText, from start to end.
    bool DeleteText(const AccessibleObject& object, int start, int end);
    // A call that waits for its answer, as most of a screen reader's do: whether the answer
    // came within the timeout, and was no error.
    bool Call(const AccessibleObject& object, const QString& interface, const QString& member,
              const QVariantList& arguments, std::chrono::milliseconds timeout);
    // Text.GetText of the whole text.
    QString Text(const AccessibleObject& object);

private:
    std::optional<AccessibleObject> FindUnder(const AccessibleObject& parent, const QString& name,
                                              const QString& interface, int depth);
    bool Offers(const AccessibleObject& object, const QString& interface);
    std::vector<AccessibleObject> Children(const AccessibleObject& object);

    XvfbServer registryDisplay_{64, 64};
    std::string directory_;
    std::string address_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
    QString connectionName_;
    std::optional<QDBusConnection> bus_;
    pid_t stoppedRegistry_ = -1;
};

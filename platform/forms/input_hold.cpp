// What is held while the UI thread is busy, and its delivery afterwards.
#include "input_hold.h"

#include "accessibility_hold.h"

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <qpa/qwindowsysteminterface_p.h>

#include <deque>
#include <memory>
#include <utility>

namespace {

int depth = 0;
std::deque<std::function<void()>> held;

// What the controls take of a drop is its text; each other form would be another request to the
// drag source, answered (or not) while the task waits.
std::unique_ptr<QMimeData> TextOf(const QMimeData& data)
{
    auto copy = std::make_unique<QMimeData>();
    if (data.hasText())
        copy->setText(data.text());
    return copy;
}

// Sees the events that reach widgets from outside the display's input queue.
class HeldEvents : public QObject {
public:
    explicit HeldEvents(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!InputHold::Holding() || !receiver->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(receiver);
        switch (event->type()) {
        case QEvent::Drop:
            HoldDrop(widget, *static_cast<QDropEvent*>(event));
            return true;
        case QEvent::InputMethod:
            InputHold::Keep(
                [to = QPointer<QWidget>(widget), copy = std::shared_ptr<QEvent>(event->clone())] {
                    if (to)
                        QApplication::sendEvent(to, copy.get());
                });
            return true;
        default:
            return false;
        }
    }

private:
    // The drag source is told the drop was taken (the widget took the drag while it moved over
    // it) and may end its drag; the widget gets the drop, with the data copied, afterwards.
    static void HoldDrop(QWidget* widget, QDropEvent& drop)
    {
        std::shared_ptr<QMimeData> data = TextOf(*drop.mimeData());
        InputHold::Keep([to = QPointer<QWidget>(widget), data, at = drop.position(),
                         actions = drop.possibleActions(), action = drop.proposedAction(),
                         buttons = drop.buttons(), modifiers = drop.modifiers()] {
            if (!to)
                return;
            // The toolkit takes a drop only where a drag entered.
            QDragEnterEvent enter(at.toPoint(), actions, data.get(), buttons, modifiers);
            QApplication::sendEvent(to, &enter);
            if (!to)
                return;
            QDragMoveEvent move(at.toPoint(), actions, data.get(), buttons, modifiers);
            QApplication::sendEvent(to, &move);
            if (!to || !move.isAccepted())
                return;
            QDropEvent later(at, actions, data.get(), buttons, modifiers);
            later.setDropAction(action);
            QApplication::sendEvent(to, &later);
        });
        drop.acceptProposedAction();
    }
};

// Keys with the accessibility registry, counted from the display's key events that reached no
// control (the bridge took them) down with the keys it gives back.
class KeyOrder : public QObject, public QWindowSystemEventHandler {
public:
    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override
    {
        Watch();
        using Events = QWindowSystemInterfacePrivate;
        if (event->type == Events::Key) {
            reached_ = false;
            const bool sent = QWindowSystemEventHandler::sendEvent(event);
            if (!reached_ && QAccessible::isActive()) {
                ++withRegistry_;
                sinceHandedOver_.start();
            }
            return sent;
        }
        if (event->type & Events::UserInputEvent)
            WaitForKeys();
        return QWindowSystemEventHandler::sendEvent(event);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        if (event->spontaneous() && receiver->isWidgetType())
            reached_ = true;
        // The bridge gives a key back to the window it took it from.
        else if (!event->spontaneous() && receiver->isWindowType() && withRegistry_ > 0 &&
                 --withRegistry_ == 0 && wait_)
            wait_->quit();
        return false;
    }

private:
    // The bridge waits 100 ms for the registry's answer, then gives every key back.
    static constexpr int kBoundMs = 250;

    void Watch()
    {
        if (watched_ != qApp && qApp) {
            watched_ = qApp;
            qApp->installEventFilter(this);
        }
    }

    void WaitForKeys()
    {
        if (withRegistry_ == 0 || wait_)
            return;
        const qint64 left = kBoundMs - sinceHandedOver_.elapsed();
        if (left > 0) {
            QEventLoop loop;
            wait_ = &loop;
            QTimer::singleShot(std::chrono::milliseconds(left), &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            wait_ = nullptr;
        }
        // Whatever has not come back by now, the screen reader kept.
        withRegistry_ = 0;
    }

    QPointer<QCoreApplication> watched_;
    QEventLoop* wait_ = nullptr;
    int withRegistry_ = 0;
    bool reached_ = false;
    QElapsedTimer sinceHandedOver_;
};

void Deliver()
{
    // A delivery may run a handler, a busy spell of its own, whose end delivers the rest.
    while (depth == 0 && !held.empty()) {
        auto next = std::move(held.front());
        held.pop_front();
        next();
    }
}

} // namespace

InputHold::InputHold()
{
    // Once for each application object (the tests make more than one).
    static QPointer<QCoreApplication> watched;
    if (watched != qApp && qApp) {
        watched = qApp;
        qApp->installEventFilter(new HeldEvents(qApp));
    }
    if (depth++ == 0)
        HoldAccessibilityCalls();
}

InputHold::~InputHold()
{
    if (--depth == 0)
        Deliver();
}

void KeepKeysAheadOfLaterInput()
{
    [[maybe_unused]] static const bool installed =
        (QWindowSystemInterfacePrivate::installWindowSystemEventHandler(new KeyOrder), true);
}

bool InputHold::Holding()
{
    return depth > 0;
}

void InputHold::Keep(std::function<void()> delivery)
{
    held.push_back(std::move(delivery));
}

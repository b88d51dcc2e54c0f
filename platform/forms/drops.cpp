// Drops from other programs on X, fetched by the program itself.
#include "drops.h"

#include "application.h"
#include "clipboard.h"
#include "input_hold.h"
#include "paste_limit.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

namespace {

// Takes a drop message out of the native event stream before Qt handles it, then replays the drop
// to the widget once its text has been fetched. DropFetch works as two filters sharing target_:
// the Qt filter records the latest drag enter or move, and the native filter pairs that record
// with the drop message. From there control runs through Take, Fetch and Deliver to Finish, which
// answers the source whether or not the drop was taken.
void SendMessage(xcb_connection_t* connection, xcb_window_t to, xcb_atom_t type,
                 std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = to;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    // With an empty event mask the server passes the event to the client that created the window,
    // so one call serves both this program's own window and the source's.
    xcb_send_event(connection, 0, to, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

// Where the drag was last over a control that takes drops, as Qt told it.
struct DragTarget {
    // Goes null if the widget is destroyed, which can happen while the drop waits or its text is
    // fetched.
    QPointer<QWidget> widget;
    QPointF position;
    Qt::DropActions actions;
    Qt::DropAction action = Qt::IgnoreAction;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};

// A drop, once its text is known.
struct Drop {
    DragTarget target;
    xcb_window_t window = 0;
    xcb_window_t source = 0;
    xcb_timestamp_t time = 0;
};

class DropFetch : public QObject, public QAbstractNativeEventFilter {
public:
    DropFetch(xcb_connection_t* connection, QObject* parent)
        : QObject(parent), connection_(connection), drop_(XAtom("XdndDrop")),
          leave_(XAtom("XdndLeave")), finished_(XAtom("XdndFinished")),
          copy_(XAtom("XdndActionCopy")), move_(XAtom("XdndActionMove")),
          link_(XAtom("XdndActionLink"))
    {
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as drag messages are: 161 & 0x7f
        // gives 33, the client message type.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type != drop_ || client->format != 32)
            return false;
        Drop drop{target_, client->window, client->data.data32[0], client->data.data32[2]};
        // Cleared so that a later drop with no enter or move of its own finds no widget and is
        // refused, instead of going to this one's target.
        target_ = {};
        // Qt is told the drag left, and forgets it, without asking for its text.
        SendMessage(connection_, drop.window, leave_, {drop.source, 0});
        if (!drop.target.widget) {
            Finish(drop, false, Qt::IgnoreAction);
            return true;
        }
        // Not in the middle of the display's events: when the loop is next free, or when the
        // handler running has returned.
        QTimer::singleShot(0, this, [this, drop] { Take(drop); });
        return true;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // Only widgets are recorded, not the window objects that see the drag first. The enter and
        // move that Deliver sends are skipped, or they would overwrite the target of a newer drag.
        if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) &&
            receiver->isWidgetType() && !delivering_) {
            const auto* move = static_cast<const QDragMoveEvent*>(event);
            target_ = {static_cast<QWidget*>(receiver), move->position(), move->possibleActions(),
                       move->proposedAction(),          move->buttons(),  move->modifiers()};
        }
        return false;
    }

private:
    // When no handler runs and nothing held waits before it.
    void Take(const Drop& drop)
    {
        if (!InputHold::Holding()) {
            Fetch(drop);
            return;
        }
        // The queue can outlive this object, hence the guarded pointer; the timer above needs
        // none, as its context object cancels it.
        InputHold::Keep([self = QPointer<DropFetch>(this), drop] {
            if (self)
                self->Fetch(drop);
        });
    }

    void Fetch(const Drop& drop)
    {
        // What comes meanwhile waits for the drop, as it waits for a paste, and comes after it.
        const InputHold hold;
        bool tooLong = false;
        const std::optional<QString> text =
            SelectionText("XdndSelection", drop.time, kLongestPastedText, &tooLong);
        // Refused as a drop past the bound is (paste_limit.h).
        if (tooLong)
            Application->Beep();
        // Stays false when no text came or the widget died during the fetch; Finish still runs, so
        // the source gets its answer.
        bool accepted = false;
        Qt::DropAction action = Qt::IgnoreAction;
        // The hold above is still in force, so without Through the filter in input_hold.cpp would
        // catch the drop event and queue it again.
        if (text && drop.target.widget)
            InputHold::Through([&] { accepted = Deliver(drop.target, *text, action); });
        Finish(drop, accepted, action);
    }

    // The control gets the drop as the toolkit gives it, with the text already read.
    bool Deliver(const DragTarget& target, const QString& text, Qt::DropAction& action)
    {
        QMimeData data;
        data.setText(text);
        delivering_ = true;
        const QPoint at = target.position.toPoint();
        QDragEnterEvent enter(at, target.actions, &data, target.buttons, target.modifiers);
        QApplication::sendEvent(target.widget, &enter);
        bool accepted = false;
        // Any of these events may run code that deletes the widget, so the pointer is tested again
        // before each further send.
        if (target.widget) {
            QDragMoveEvent move(at, target.actions, &data, target.buttons, target.modifiers);
            QApplication::sendEvent(target.widget, &move);
            if (target.widget && move.isAccepted()) {
                QDropEvent dropped(target.position, target.actions, &data, target.buttons,
                                   target.modifiers);
                // Starts from the action proposed during the drag; the widget may change it, and
                // the value read back below is what the source is told.
                dropped.setDropAction(target.action);
                QApplication::sendEvent(target.widget, &dropped);
                accepted = dropped.isAccepted();
                action = dropped.dropAction();
            }
        }
        delivering_ = false;
        return accepted;
    }

    void Finish(const Drop& drop, bool accepted, Qt::DropAction action)
    {
        // An accepted move sends {window, 1, move_} and a refusal {window, 0, 0}. An accepted
        // action that is neither move nor link is reported as a copy.
        const xcb_atom_t taken = !accepted                  ? xcb_atom_t{XCB_ATOM_NONE}
                                 : action == Qt::MoveAction ? move_
                                 : action == Qt::LinkAction ? link_
                                                            : copy_;
        SendMessage(connection_, drop.source, finished_,
                    {drop.window, accepted ? 1u : 0u, static_cast<uint32_t>(taken)});
    }

    xcb_connection_t* connection_;
    xcb_atom_t drop_;
    xcb_atom_t leave_;
    xcb_atom_t finished_;
    xcb_atom_t copy_;
    xcb_atom_t move_;
    xcb_atom_t link_;
    DragTarget target_;
    bool delivering_ = false;
};

} // namespace

void FetchDropsWithoutBlocking()
{
    static QPointer<QCoreApplication> watched;
    // A repeated call for the same application object does nothing, while a new object gets its
    // own filter.
    if (watched == qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    watched = qApp;
    auto* fetch = new DropFetch(x11->connection(), qApp);
    qApp->installNativeEventFilter(fetch);
    qApp->installEventFilter(fetch);
}

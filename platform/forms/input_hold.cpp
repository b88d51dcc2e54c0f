// What is held while the UI thread is busy, and its delivery afterwards, in the order it came.
#include "input_hold.h"

#include "accessibility_hold.h"

#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace {

// A delivery kept for later, and where it stands against the display's input that may still be
// in the toolkit's queue.
struct Held {
    enum class Order {
        kInOrder, // among the display's input already: delivered when its turn comes
        kAsked,   // the display server's time when it came has been asked for
        kAt,      // came at the server's `time`: after the display's input older than that
    };
    std::function<void()> delivery;
    Order order = Order::kInOrder;
    std::uint32_t time = 0;
    std::uint64_t id = 0;
};

int depth = 0;
std::deque<Held> held;
std::uint64_t lastId = 0;
// Set while InputHold::Through runs.
bool passing = false;
// How the innermost wait on another program is given up.
std::function<void()>* giveUp = nullptr;
// A held event of the display's as it is sent again.
QEvent* resent = nullptr;

// How long what was held waits for the display server's time at most (it answers at once).
constexpr std::chrono::milliseconds kServerTimeBound{1000};

// Delivers from the front what is due: what is in order, what came at or before `upTo`, and
// everything kept up to `lastDue`. A delivery may run a handler, a busy spell of its own, whose
// end goes on.
void Release(std::optional<std::uint32_t> upTo, std::uint64_t lastDue = 0)
{
    while (depth == 0 && !held.empty()) {
        Held& front = held.front();
        const bool due = front.id <= lastDue || front.order == Held::Order::kInOrder ||
                         (front.order == Held::Order::kAt && upTo &&
                          static_cast<std::int32_t>(*upTo - front.time) >= 0);
        if (!due)
            return;
        auto next = std::move(front.delivery);
        held.pop_front();
        next();
    }
}

// The X server's time, asked by a change of a property of a window of its own: the server stamps
// the change in its order with the user's input, and the answer comes in the same stream, after
// the input that was made before it.
class ServerClock : public QAbstractNativeEventFilter {
public:
    // Asks nothing it must wait for: the property's name is read at the first question.
    explicit ServerClock(xcb_connection_t* connection)
        : connection_(connection), name_(xcb_intern_atom(connection, 0, sizeof kName - 1, kName))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window_ = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_flush(connection);
    }

    // The window goes with the connection, which is closed before the application object is
    // gone.
    ~ServerClock() override = default;

    ServerClock(const ServerClock&) = delete;
    ServerClock& operator=(const ServerClock&) = delete;

    // The clock of the application object's display; none off X.
    static ServerClock* Of(QCoreApplication* application)
    {
        return application && application == watched_ ? instance_ : nullptr;
    }

    static void Install()
    {
        if (watched_ == qApp || !qApp)
            return;
        watched_ = qApp;
        instance_ = nullptr;
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return;
        auto* clock = new ServerClock(x11->connection());
        instance_ = clock;
        qApp->installNativeEventFilter(clock);
        QObject::connect(qApp, &QObject::destroyed, [clock] {
            if (instance_ == clock)
                instance_ = nullptr;
            delete clock;
        });
    }

    // Asks the time for what has `id`; a fence when nothing has it: what came before it is
    // delivered once the answer is there.
    void Ask(std::uint64_t id)
    {
        if (property_ == XCB_ATOM_NONE) {
            const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
                xcb_intern_atom_reply(connection_, name_, nullptr), &std::free);
            // The server's own atom for a cut buffer, should it refuse a new name.
            property_ = atom ? atom->atom : xcb_atom_t{XCB_ATOM_CUT_BUFFER0};
        }
        // Appending nothing changes nothing, and is stamped all the same.
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property_, XCB_ATOM_INTEGER,
                            32, 0, nullptr);
        xcb_flush(connection_);
        asked_.push_back(id);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->window != window_)
            return false;
        if (!asked_.empty()) {
            Told(asked_.front(), change->time);
            asked_.pop_front();
        }
        return true;
    }

private:
    static void Told(std::uint64_t id, std::uint32_t time)
    {
        for (Held& item : held)
            if (item.id == id) {
                item.order = Held::Order::kAt;
                item.time = time;
                break;
            }
        // Outside a busy spell the display's input that came before this answer has been read
        // from the display by now, and is in the toolkit's queue ahead of the call posted here.
        if (depth == 0 && qApp)
            QMetaObject::invokeMethod(
                qApp, [time] { Release(time); }, Qt::QueuedConnection);
    }

    static constexpr char kName[] = "TSIFMIG_INPUT_ORDER";

    xcb_connection_t* connection_;
    xcb_intern_atom_cookie_t name_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    std::deque<std::uint64_t> asked_;

    static inline QPointer<QCoreApplication> watched_;
    static inline ServerClock* instance_ = nullptr;
};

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
        if (!InputHold::Holding() || passing || !receiver->isWidgetType())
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

// The kinds of the user's input that the toolkit hands a window from the display; tablets,
// gestures and files to open, which a trainer does not get, go through.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::ContextMenu:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

bool IsKey(const QEvent& event)
{
    return event.type() == QEvent::KeyPress || event.type() == QEvent::KeyRelease;
}

// The display's input on its way to a window: held while a wait on another program runs, put
// behind what was held before it, and, with a screen reader listening to the keys, kept behind
// the keys that are with the accessibility registry.
class DisplayInput : public QObject {
public:
    explicit DisplayInput(QObject* parent) : QObject(parent) {}

    void KeepKeysAhead() { keysAhead_ = true; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!receiver->isWindowType()) {
            // A key that reaches a control was not taken by the bridge.
            if (IsKey(*event) && event->spontaneous())
                keyUnplaced_ = false;
            return false;
        }
        StayInFront();
        if (!IsUserInput(event->type()))
            return false;
        const bool key = IsKey(*event);
        if (event == resent) {
            Track(key);
            return false;
        }
        if (!event->spontaneous()) {
            // The bridge gives back the keys it took, in their order.
            if (key)
                KeyBack();
            if (giveUp) {
                Hold(receiver, *event);
                return true;
            }
            return false;
        }
        if (giveUp)
            return HoldForTheWait(receiver, *event);
        // What was held and came before this goes first.
        if (event->isInputEvent())
            Release(static_cast<const QInputEvent*>(event)->timestamp());
        Track(key);
        return false;
    }

private:
    // The bridge waits 100 ms for the registry's answer, then gives every key back.
    static constexpr int kBoundMs = 250;

    // Qt's accessibility bridge puts its own filter first whenever a screen reader starts or stops
    // listening; this one must see the keys before it does.
    void StayInFront()
    {
        if (frontAsked_)
            return;
        frontAsked_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                frontAsked_ = false;
                if (parent())
                    parent()->installEventFilter(this);
            },
            Qt::QueuedConnection);
    }

    // A key sent on toward the controls, or other input, which waits for the keys before it.
    void Track(bool key)
    {
        Place();
        if (key) {
            keyUnplaced_ = true;
            return;
        }
        WaitForKeys();
    }

    // The key before, if it reached no control, is with the registry.
    void Place()
    {
        if (!keyUnplaced_)
            return;
        keyUnplaced_ = false;
        if (keysAhead_ && QAccessible::isActive()) {
            ++withRegistry_;
            sinceHandedOver_.start();
        }
    }

    void KeyBack()
    {
        Place();
        if (withRegistry_ > 0 && --withRegistry_ == 0 && wait_)
            wait_->quit();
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

    bool HoldForTheWait(QObject* receiver, const QEvent& event)
    {
        if (event.type() == QEvent::KeyPress) {
            const auto& key = static_cast<const QKeyEvent&>(event);
            if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) {
                (*giveUp)();
                return true;
            }
        }
        Hold(receiver, event);
        if (event.type() == QEvent::Close)
            (*giveUp)();
        return true;
    }

    // Sent again as it came, spontaneous or not, in its place among what is held.
    static void Hold(QObject* receiver, const QEvent& event)
    {
        held.push_back(
            {[to = QPointer<QObject>(receiver), copy = std::shared_ptr<QEvent>(event.clone())] {
                 if (!to || !qApp)
                     return;
                 QEvent* const outer = resent;
                 resent = copy.get();
                 qApp->notify(to, copy.get());
                 resent = outer;
             },
             Held::Order::kInOrder, 0, ++lastId});
    }

    bool keysAhead_ = false;
    bool frontAsked_ = false;
    // A key went toward the controls and has not been seen at one.
    bool keyUnplaced_ = false;
    int withRegistry_ = 0;
    QEventLoop* wait_ = nullptr;
    QElapsedTimer sinceHandedOver_;
};

// The filters and the clock of the application object, once for each (the tests make more
// than one).
DisplayInput* Watch()
{
    static QPointer<QCoreApplication> watched;
    static QPointer<DisplayInput> display;
    if (qApp && watched != qApp) {
        watched = qApp;
        qApp->installEventFilter(new HeldEvents(qApp));
        display = new DisplayInput(qApp);
        qApp->installEventFilter(display);
        ServerClock::Install();
    }
    return display;
}

} // namespace

InputHold::InputHold()
{
    Watch();
    if (depth++ == 0)
        HoldAccessibilityCalls();
}

InputHold::~InputHold()
{
    if (--depth != 0)
        return;
    Release(std::nullopt);
    if (held.empty() || depth != 0)
        return;
    // The rest came at known times: the display's input still in the toolkit's queue is
    // delivered among it as it comes, and whatever is left once the queue has been read.
    if (ServerClock* clock = ServerClock::Of(qApp)) {
        clock->Ask(++lastId);
        const std::uint64_t last = lastId;
        QTimer::singleShot(kServerTimeBound, qApp, [last] { Release(std::nullopt, last); });
    } else {
        Release(std::nullopt, lastId);
    }
}

void KeepKeysAheadOfLaterInput()
{
    if (DisplayInput* display = Watch())
        display->KeepKeysAhead();
}

bool InputHold::Holding()
{
    return depth > 0 || !held.empty();
}

void InputHold::Keep(std::function<void()> delivery)
{
    Held item{std::move(delivery), Held::Order::kInOrder, 0, ++lastId};
    if (ServerClock* clock = ServerClock::Of(qApp)) {
        item.order = Held::Order::kAsked;
        clock->Ask(item.id);
    }
    held.push_back(std::move(item));
}

void InputHold::Through(const std::function<void()>& send)
{
    const bool outer = passing;
    passing = true;
    send();
    passing = outer;
}

DisplayInputWait::DisplayInputWait(std::function<void()> giveUpWait)
    : giveUp_(std::move(giveUpWait)), outer_(giveUp)
{
    giveUp = &giveUp_;
}

DisplayInputWait::~DisplayInputWait()
{
    giveUp = outer_;
}

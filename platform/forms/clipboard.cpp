// Fetching the clipboard's text from the X server's selection owner without stopping the loop.
#include "clipboard.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// One fetch: a window of its own asks for the selection in each form of text in turn, and reads
// the answer from its property, whole or (for long texts) in the owner's increments.
class SelectionFetch : public QAbstractNativeEventFilter {
public:
    SelectionFetch(xcb_connection_t* connection, xcb_atom_t selection, qsizetype longestBytes)
        : connection_(connection), selection_(selection), longestBytes_(longestBytes)
    {
        property_ = Atom(connection, "TSIFMIG_PASTE");
        incremental_ = Atom(connection, "INCR");
        targets_[0] = Atom(connection, "UTF8_STRING");
        targets_[1] = Atom(connection, "text/plain;charset=utf-8");
        targets_[2] = XCB_ATOM_STRING;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        window_ = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
    }

    ~SelectionFetch() override
    {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    std::optional<QString> Run()
    {
        QEventLoop loop;
        loop_ = &loop;
        QTimer patience;
        patience.setSingleShot(true);
        patience.setTimerType(Qt::PreciseTimer);
        patience_ = &patience;
        QObject::connect(&patience, &QTimer::timeout, &loop, [this] { Finish(State::kNoAnswer); });
        AskNext();
        QCoreApplication::instance()->installNativeEventFilter(this);
        if (state_ == State::kAsking)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        QCoreApplication::instance()->removeNativeEventFilter(this);
        loop_ = nullptr;
        patience_ = nullptr;
        switch (state_) {
        case State::kDone:
            return target_ == XCB_ATOM_STRING ? QString::fromLatin1(text_)
                                              : QString::fromUtf8(text_);
        case State::kRefused:
            return QString();
        default:
            return std::nullopt;
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_NOTIFY: {
            const auto* notify = static_cast<const xcb_selection_notify_event_t*>(message);
            if (notify->requestor != window_)
                return false;
            if (state_ == State::kAsking && !incrementally_)
                Answered(notify->property);
            return true;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->window != window_)
                return false;
            if (state_ == State::kAsking && incrementally_ && change->atom == property_ &&
                change->state == XCB_PROPERTY_NEW_VALUE)
                ReadIncrement();
            return true;
        }
        default:
            return false;
        }
    }

private:
    enum class State { kAsking, kDone, kRefused, kNoAnswer, kTooLong };

    void AskNext()
    {
        if (next_ == std::size(targets_)) {
            Finish(State::kRefused);
            return;
        }
        target_ = targets_[next_++];
        xcb_convert_selection(connection_, window_, selection_, target_, property_,
                              XCB_CURRENT_TIME);
        xcb_flush(connection_);
        patience_->start(kClipboardPatience);
    }

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        QByteArray value;
    };

    // Reads the property and deletes it, which tells an owner sending increments to go on.
    std::optional<Property> Take()
    {
        Property read;
        uint32_t offset = 0;
        for (;;) {
            // In 32-bit units, as the protocol counts; a little past the bound is enough to know.
            const qsizetype left = std::max<qsizetype>(longestBytes_ - read.value.size(), 0);
            const auto units = static_cast<uint32_t>(left / 4 + 2);
            const auto cookie = xcb_get_property(connection_, 0, window_, property_,
                                                 XCB_GET_PROPERTY_TYPE_ANY, offset, units);
            const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
            if (!reply)
                return std::nullopt;
            read.type = reply->type;
            const int length = xcb_get_property_value_length(reply.get());
            read.value.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              length);
            if (reply->bytes_after == 0 || read.value.size() > longestBytes_)
                break;
            offset += static_cast<uint32_t>(length / 4);
        }
        xcb_delete_property(connection_, window_, property_);
        xcb_flush(connection_);
        return read;
    }

    void Answered(xcb_atom_t property)
    {
        if (property == XCB_ATOM_NONE) {
            AskNext();
            return;
        }
        const auto read = Take();
        if (!read) {
            Finish(State::kNoAnswer);
        } else if (read->type == incremental_) {
            // Deleting the property asked for the first increment.
            incrementally_ = true;
            patience_->start(kClipboardPatience);
        } else {
            Append(read->value, true);
        }
    }

    void ReadIncrement()
    {
        const auto read = Take();
        if (!read)
            Finish(State::kNoAnswer);
        else
            Append(read->value, read->value.isEmpty());
        if (state_ == State::kAsking)
            patience_->start(kClipboardPatience);
    }

    void Append(const QByteArray& part, bool last)
    {
        text_.append(part);
        if (text_.size() > longestBytes_)
            Finish(State::kTooLong);
        else if (last)
            Finish(State::kDone);
    }

    void Finish(State state)
    {
        if (state_ != State::kAsking)
            return;
        state_ = state;
        if (patience_)
            patience_->stop();
        if (loop_)
            loop_->quit();
    }

    xcb_connection_t* connection_;
    xcb_atom_t selection_;
    qsizetype longestBytes_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    xcb_atom_t incremental_ = XCB_ATOM_NONE;
    xcb_atom_t targets_[3]{};
    size_t next_ = 0;
    xcb_atom_t target_ = XCB_ATOM_NONE;
    bool incrementally_ = false;
    State state_ = State::kAsking;
    QByteArray text_;
    QEventLoop* loop_ = nullptr;
    QTimer* patience_ = nullptr;
};

} // namespace

std::optional<QString> ClipboardText(QClipboard::Mode mode, qsizetype longest)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const bool own =
        mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    // The program's own text Qt has at hand.
    if (!connection || own) {
        QString text = clipboard->text(mode);
        if (text.size() > longest)
            return std::nullopt;
        return text;
    }
    const xcb_atom_t selection = mode == QClipboard::Selection ? xcb_atom_t{XCB_ATOM_PRIMARY}
                                                               : Atom(connection, "CLIPBOARD");
    // A UTF-8 text takes at most three bytes for each UTF-16 code unit.
    SelectionFetch fetch(connection, selection, 3 * longest);
    std::optional<QString> text = fetch.Run();
    // The input held back meanwhile is in Qt's queue, which the loop looks at again only when
    // it wakes.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    return text;
}

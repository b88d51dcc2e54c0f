// Fetching the text of a selection from the X server's selection owner without stopping the
// loop.
#include "clipboard.h"

#include "application.h"
#include "input_hold.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Null on every platform but X11, which callers take as the sign to use Qt's own clipboard or to
// give up. The connection belongs to Qt and is not closed here.
xcb_connection_t* XConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Waits for a round trip to the X server, not to another program. The zero argument makes the
// server create the atom if no client has named it yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The forms of text asked for, in the order they are preferred; an owner's TARGETS says which
// it offers.
constexpr std::array<const char*, 4> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                     "STRING", "text/plain"};

// One fetch: a window of its own asks the owner which forms it offers, then for the text in
// the first of them it prefers, and reads the answer from its property, whole or (for long
// texts) in the owner's increments. Only an answer of a form of text, in bytes, is taken; it
// is read as the form the answer says it is.
class SelectionFetch : public QAbstractNativeEventFilter {
public:
    // Each Atom call waits for the server, so all names are resolved here, before any timer of Run
    // starts. The window is never mapped: it serves as the address for the owner's answers and as
    // the holder of the property they are written to.
    SelectionFetch(xcb_connection_t* connection, xcb_atom_t selection, xcb_timestamp_t time,
                   qsizetype longestBytes)
        : connection_(connection), selection_(selection), time_(time), longestBytes_(longestBytes)
    {
        property_ = Atom(connection, "TSIFMIG_PASTE");
        incremental_ = Atom(connection, "INCR");
        targetsTarget_ = Atom(connection, "TARGETS");
        for (size_t i = 0; i < kTextTargets.size(); ++i)
            textTargets_[i] = Atom(connection, kTextTargets[i]);
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        window_ = xcb_generate_id(connection);
        // Without this mask the server would not report the owner's writes to the property, and a
        // text sent in increments would stop after its announcement.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
    }

    // Destroying the window also removes a property left unread, and an answer that comes after
    // this finds no window. The flush is needed because no other request may follow soon to carry
    // this one out.
    ~SelectionFetch() override
    {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
    }

    SelectionFetch(const SelectionFetch&) = delete;
    SelectionFetch& operator=(const SelectionFetch&) = delete;

    // Runs a nested event loop until Finish records an outcome, so other events are handled
    // meanwhile. An engaged result may be empty, when the owner has no usable text; nullopt means
    // that no answer was obtained, the wait was given up or the text was too long. It works once
    // per object, since state_, next_ and text_ are not reset.
    std::optional<QByteArray> Run(bool& latin1, bool& tooLong)
    {
        QEventLoop loop;
        loop_ = &loop;
        QTimer patience;
        patience.setSingleShot(true);
        patience.setTimerType(Qt::PreciseTimer);
        patience_ = &patience;
        // This timer is restarted whenever the owner is asked or makes progress, so it measures
        // one silence. The deadline below starts once and bounds the whole fetch, so an owner that
        // keeps sending tiny increments cannot prolong it without end.
        QObject::connect(&patience, &QTimer::timeout, &loop, [this] { Finish(State::kNoAnswer); });
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [this] { Finish(State::kNoAnswer); });
        deadline.start(kClipboardDeadline);
        Ask(targetsTarget_);
        // Installing the filter after the first request loses nothing: the answer is handed to
        // filters only when events are processed, which begins with the loop below.
        QCoreApplication::instance()->installNativeEventFilter(this);
        if (state_ == State::kAsking) {
            const DisplayInputWait userInput([this] { Finish(State::kGivenUp); });
            loop.exec();
        }
        QCoreApplication::instance()->removeNativeEventFilter(this);
        // Both pointers refer to locals of this call, so they are cleared before it returns;
        // Finish checks them for null.
        loop_ = nullptr;
        patience_ = nullptr;
        switch (state_) {
        case State::kDone:
            // X defines STRING as Latin-1. The other forms, plain text/plain included, are decoded
            // as UTF-8 by Fetch.
            latin1 = type_ == XCB_ATOM_STRING;
            return text_;
        case State::kRefused:
            latin1 = false;
            return QByteArray();
        // Also reached with kAsking, when something else ended the loop, such as the application
        // quitting. Only kTooLong sets the flag.
        default:
            tooLong = state_ == State::kTooLong;
            return std::nullopt;
        }
    }

    // Returning true keeps Qt from seeing events of the fetch's own window, which Qt does not
    // know. Events of other windows pass through untouched, even those of the same kind.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as a selection owner's notification
        // is; it is masked off so that the type compares equal.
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
            // Take's deletion of the property raises a notification too, with the state for a
            // deletion; only a new value is an increment to read. Before incrementally_ is set, a
            // write to the property is the ordinary answer, which the selection notification
            // announces.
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
    enum class State { kAsking, kDone, kRefused, kNoAnswer, kTooLong, kGivenUp };

    // Needs patience_, so it may be called only while Run is active. The flush sends the request
    // at once, so that the wait is not spent on a request still in the buffer.
    void Ask(xcb_atom_t target)
    {
        asked_ = target;
        xcb_convert_selection(connection_, window_, selection_, target, property_, time_);
        xcb_flush(connection_);
        patience_->start(kClipboardPatience);
    }

    // The next form of text the owner may have; none left is a refusal.
    void AskNext()
    {
        // With UTF8_STRING and STRING offered, a refusal of the first asks for the second, and a
        // refusal of that finds next_ at 2, the size, and ends the fetch. An empty list ends it
        // without asking for any text.
        if (next_ == offered_.size()) {
            Finish(State::kRefused);
            return;
        }
        Ask(offered_[next_++]);
    }

    // Compares with all the accepted forms, not with asked_: an owner asked for UTF8_STRING that
    // answers with STRING is accepted, and its bytes are then read as Latin-1.
    bool IsText(xcb_atom_t type) const
    {
        return std::find(std::begin(textTargets_), std::end(textTargets_), type) !=
               std::end(textTargets_);
    }

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        uint8_t format = 0;
        QByteArray value;
    };

    // Reads the property and deletes it, which tells an owner sending increments to go on.
    std::optional<Property> Take()
    {
        // Nullopt means that the server's reply failed. A property that does not exist gives an
        // engaged result with type XCB_ATOM_NONE and no bytes.
        Property read;
        uint32_t offset = 0;
        for (;;) {
            // In 32-bit units, as the protocol counts; a little past the bound is enough to know.
            const qsizetype left = std::max<qsizetype>(longestBytes_ - read.value.size(), 0);
            // With a bound of 300 bytes and nothing read yet this asks for 77 units, 308 bytes: a
            // longer property then shows itself by passing the bound, without being copied whole.
            const auto units = static_cast<uint32_t>(left / 4 + 2);
            const auto cookie = xcb_get_property(connection_, 0, window_, property_,
                                                 XCB_GET_PROPERTY_TYPE_ANY, offset, units);
            const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
            if (!reply)
                return std::nullopt;
            read.type = reply->type;
            read.format = reply->format;
            const int length = xcb_get_property_value_length(reply.get());
            read.value.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              length);
            if (reply->bytes_after == 0 || read.value.size() > longestBytes_)
                break;
            // The offset counts 32-bit units as well, hence the division of the byte length.
            offset += static_cast<uint32_t>(length / 4);
        }
        // Deleted only once reading has ended, not by the read request itself, because an
        // incremental owner may replace the value as soon as it sees the deletion.
        xcb_delete_property(connection_, window_, property_);
        xcb_flush(connection_);
        return read;
    }

    void Answered(xcb_atom_t property)
    {
        // This comes before the test for a refusal, because a refused TARGETS request does not
        // mean that there is no text: the forms are then tried one by one.
        if (asked_ == targetsTarget_) {
            TargetsAnswered(property);
            return;
        }
        if (property == XCB_ATOM_NONE) {
            AskNext();
            return;
        }
        const auto read = Take();
        if (!read) {
            // INCR in place of a text type announces a transfer in parts; the value that came with
            // it is not text and is dropped.
            Finish(State::kNoAnswer);
        } else if (read->type == incremental_) {
            // Deleting the property asked for the first increment.
            incrementally_ = true;
            patience_->start(kClipboardPatience);
        } else if (read->format != 8 || !IsText(read->type)) {
            AskNext();
        } else {
            type_ = read->type;
            Append(read->value, true);
        }
    }

    // The forms the owner offers, in the order preferred here; an owner that does not say
    // is asked for each in turn.
    void TargetsAnswered(xcb_atom_t property)
    {
        // A failed read counts here as an owner that does not say, unlike in Answered, where it
        // ends the fetch.
        const std::optional<Property> read = property == XCB_ATOM_NONE ? std::nullopt : Take();
        offered_.clear();
        if (read && read->type == XCB_ATOM_ATOM && read->format == 32) {
            const auto* atoms = reinterpret_cast<const xcb_atom_t*>(read->value.constData());
            const auto* end = atoms + read->value.size() / sizeof(xcb_atom_t);
            // Going through the preferred forms rather than the owner's list sets the order: an
            // owner listing STRING before UTF8_STRING is still asked for UTF8_STRING first.
            for (const xcb_atom_t target : textTargets_)
                if (std::find(atoms, end, target) != end)
                    offered_.push_back(target);
        } else {
            offered_.assign(std::begin(textTargets_), std::end(textTargets_));
        }
        AskNext();
    }

    // Called for each new value of the property once the owner has announced increments. An empty
    // value is the protocol's end mark and finishes the text; it is exempt from the checks of
    // form, and type_ keeps the form of the parts before it. A part whose form differs from the
    // earlier ones discards what was gathered.
    void ReadIncrement()
    {
        const auto read = Take();
        if (!read) {
            Finish(State::kNoAnswer);
        } else if (!read->value.isEmpty() && (read->format != 8 || !IsText(read->type) ||
                                              (type_ != XCB_ATOM_NONE && read->type != type_))) {
            // An increment that is not of the text's form: nothing to paste.
            Finish(State::kRefused);
        } else {
            if (!read->value.isEmpty())
                type_ = read->type;
            Append(read->value, read->value.isEmpty());
        }
        // Finish has stopped the timer if this part ended the fetch, so it is renewed only while
        // more is expected.
        if (state_ == State::kAsking)
            patience_->start(kClipboardPatience);
    }

    void Append(const QByteArray& part, bool last)
    {
        text_.append(part);
        // The bound is checked before the end, so a whole text that exceeds it is still too long.
        // With a bound of 300, parts of 200 and 150 bytes end the fetch at the second, without
        // waiting for the rest.
        if (text_.size() > longestBytes_)
            Finish(State::kTooLong);
        else if (last)
            Finish(State::kDone);
    }

    void Finish(State state)
    {
        // The first outcome stands: a timer or a cancelled wait that fires after it changes
        // nothing.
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
    xcb_timestamp_t time_;
    qsizetype longestBytes_;
    xcb_window_t window_ = 0;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    xcb_atom_t incremental_ = XCB_ATOM_NONE;
    xcb_atom_t targetsTarget_ = XCB_ATOM_NONE;
    std::array<xcb_atom_t, kTextTargets.size()> textTargets_{};
    std::vector<xcb_atom_t> offered_;
    // Index in offered_ of the form to ask for next; it only moves forward.
    size_t next_ = 0;
    xcb_atom_t asked_ = XCB_ATOM_NONE;
    // The form of the text read so far.
    xcb_atom_t type_ = XCB_ATOM_NONE;
    bool incrementally_ = false;
    State state_ = State::kAsking;
    QByteArray text_;
    QEventLoop* loop_ = nullptr;
    QTimer* patience_ = nullptr;
};

// Turns the bytes into text and applies the bound a second time, now in UTF-16 units. The caller
// may pass no tooLong; otherwise it is written on each outcome.
std::optional<QString> Fetch(xcb_connection_t* connection, xcb_atom_t selection,
                             xcb_timestamp_t time, qsizetype longest, bool* tooLong = nullptr)
{
    bool latin1 = false;
    bool past = false;
    std::optional<QByteArray> bytes;
    {
        // A UTF-8 text takes at most three bytes for each UTF-16 code unit.
        SelectionFetch fetch(connection, selection, time, 3 * longest);
        bytes = fetch.Run(latin1, past);
    }
    QString text;
    if (bytes)
        text = latin1 ? QString::fromLatin1(*bytes) : QString::fromUtf8(*bytes);
    // The byte bound alone lets too much through: with longest 10 it is 30 bytes, which ten euro
    // signs fill exactly and rightly, but thirty Latin letters fit as well and are refused here.
    past = past || text.size() > longest;
    if (tooLong)
        *tooLong = past;
    if (!bytes || past)
        return std::nullopt;
    return text;
}

// Holds the requests for the program's own selections while a handler runs.
class RequestHold : public QAbstractNativeEventFilter {
public:
    explicit RequestHold(xcb_connection_t* connection) : connection_(connection) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        // Outside handlers Qt answers such requests itself. A request sent again while another
        // handler runs meets this test anew and is held again.
        if (type != "xcb_generic_event_t" || !Application->InHandler() || !InputHold::Holding())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        // Sent again to the owner's window when the handler has returned, Qt answers it then.
        xcb_selection_request_event_t request =
            *static_cast<const xcb_selection_request_event_t*>(message);
        request.response_type = XCB_SELECTION_REQUEST;
        // The request is captured by value, since the event's memory is not ours after the filter
        // returns. By the time this runs the application may have gone or its connection changed,
        // so both are checked, the application first because XConnection uses it.
        InputHold::Keep([connection = connection_, request, application = QPointer(qApp)] {
            if (!application || XConnection() != connection)
                return;
            // With an empty event mask the server delivers the event to the client that created
            // the window, here this program itself.
            xcb_send_event(connection, 0, request.owner, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&request));
            xcb_flush(connection);
        });
        // Qt must not see the request now, or it would answer in the middle of the handler.
        return true;
    }

private:
    xcb_connection_t* connection_;
};

} // namespace

std::optional<QString> ClipboardText(QClipboard::Mode mode, qsizetype longest)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    xcb_connection_t* connection = XConnection();
    // Fetching the program's own selection would also defeat itself during a handler: RequestHold
    // would keep the request until the handler returned, while the fetch waited for its answer.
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
    return Fetch(connection, selection, XCB_CURRENT_TIME, longest);
}

// Unlike ClipboardText this has no fallback to Qt: without an X connection the result is nullopt
// and tooLong is left as the caller set it. The time goes to the owner with every request of the
// fetch.
std::optional<QString> SelectionText(const char* selection, std::uint32_t time, qsizetype longest,
                                     bool* tooLong)
{
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return std::nullopt;
    return Fetch(connection, Atom(connection, selection), time, longest, tooLong);
}

// Zero, which is also XCB_ATOM_NONE, stands for no X connection or a failed request.
std::uint32_t XAtom(const char* name)
{
    xcb_connection_t* connection = XConnection();
    return connection ? Atom(connection, name) : 0;
}

// For a foreign selection, true says only that somebody owns it, not that it holds text;
// ClipboardText can still come back empty. In exchange, a hung owner cannot delay the answer.
bool ClipboardMayHaveText(QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    xcb_connection_t* connection = XConnection();
    const bool own =
        mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    if (!connection || own)
        return !clipboard->text(mode).isEmpty();
    const xcb_atom_t selection = mode == QClipboard::Selection ? xcb_atom_t{XCB_ATOM_PRIMARY}
                                                               : Atom(connection, "CLIPBOARD");
    // The server answers this, not the owner.
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                      nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void HoldClipboardRequestsDuringHandlers()
{
    // Becomes null when the application is destroyed, so a later application object gets a filter
    // of its own, while a second call for the same one adds nothing.
    static QPointer<QCoreApplication> watched;
    xcb_connection_t* connection = XConnection();
    if (!connection || watched == qApp)
        return;
    watched = qApp;
    auto* hold = new RequestHold(connection);
    qApp->installNativeEventFilter(hold);
    // The filter is not a QObject and has no parent to free it, so its life is tied to the
    // application's here.
    QObject::connect(qApp, &QObject::destroyed, [hold] { delete hold; });
}

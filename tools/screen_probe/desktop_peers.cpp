// A drag source, clipboard owners and a clipboard requestor, on X, and a relay in front of a
// server.
#include "desktop_peers.h"

#include "screen.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Plays the programs a desktop application meets: a drag source, clipboard owners that answer in
// different ways or not at all, a requestor that keeps asking, a bus that stays silent and a relay
// before an X server. Each X peer has a connection of its own and makes a window first, which also
// yields the server time needed to take a selection. The clipboard owner that answers and the
// requestor each poll events on a thread until told to stop. The relay has one thread accepting
// and two for each connection, one copying each way. What xcb returns is allocated with malloc, so
// it is wrapped to be freed.
template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> Own(Reply* reply)
{
    return {reply, &std::free};
}

// A window of the client's own, and the server's time as it is now (a property change on the
// window tells it).
xcb_window_t MakeWindow(xcb_connection_t* connection, xcb_window_t root, xcb_timestamp_t* now)
{
    const xcb_window_t window = xcb_generate_id(connection);
    // Asked for at creation, so that the change made below is already reported.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An input-only window that is not mapped shows nothing on the screen; it serves to own
    // selections and to receive messages.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    // Appending no bytes changes nothing in the property, but the server still reports it, with
    // its time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(connection);
    for (;;) {
        auto event = Own(xcb_wait_for_event(connection));
        if (!event)
            throw std::runtime_error("the X server went away");
        // The top bit marks events that another client sent; it is masked off to get the kind.
        // Other events that come before the wanted one are dropped.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            *now = reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
            return window;
        }
    }
}

// The window under the point that takes drops (XdndAware), descending from the root.
xcb_window_t DropTargetAt(xcb_connection_t* connection, xcb_window_t root, int x, int y,
                          xcb_atom_t aware)
{
    // The point stays in the root's coordinates at every step, and each step goes to the child
    // that contains it. A window manager's frame without the property is passed through to the
    // program's window inside it, down to eight levels.
    xcb_window_t window = root;
    for (int depth = 0; depth < 8; ++depth) {
        auto translated = Own(xcb_translate_coordinates_reply(
            connection,
            xcb_translate_coordinates(connection, root, window, static_cast<std::int16_t>(x),
                                      static_cast<std::int16_t>(y)),
            nullptr));
        // No child lies under the point any more, and the windows passed on the way did not take
        // drops.
        if (!translated || translated->child == XCB_WINDOW_NONE)
            return XCB_WINDOW_NONE;
        window = translated->child;
        auto property = Own(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, aware, XCB_ATOM_ATOM, 0, 1),
            nullptr));
        // A property that is not there has no type, so the type alone tells; the version it holds
        // is not looked at.
        if (property && property->type == XCB_ATOM_ATOM)
            return window;
    }
    return XCB_WINDOW_NONE;
}

void SendMessage(xcb_connection_t* connection, xcb_window_t to, xcb_atom_t type,
                 std::initializer_list<std::uint32_t> data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = to;
    message.type = type;
    // The message has room for five values, so no more may be given. Those left out stay zero from
    // the initialisation.
    std::copy(data.begin(), data.end(), message.data.data32);
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection, 0, to, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

} // namespace

DropOutcome DropText(const std::string& display, int x, int y, const std::string& text,
                     std::chrono::milliseconds patience,
                     std::optional<std::chrono::milliseconds> answerAfter)
{
    Screen screen(display);
    xcb_connection_t* connection = screen.Connection();
    const xcb_window_t root = screen.Root();
    const xcb_atom_t aware = screen.Atom("XdndAware");
    const xcb_atom_t selection = screen.Atom("XdndSelection");
    const xcb_atom_t enter = screen.Atom("XdndEnter");
    const xcb_atom_t position = screen.Atom("XdndPosition");
    const xcb_atom_t status = screen.Atom("XdndStatus");
    const xcb_atom_t drop = screen.Atom("XdndDrop");
    const xcb_atom_t leave = screen.Atom("XdndLeave");
    const xcb_atom_t finished = screen.Atom("XdndFinished");
    const xcb_atom_t copy = screen.Atom("XdndActionCopy");
    const xcb_atom_t targets = screen.Atom("TARGETS");
    const std::vector<xcb_atom_t> types = {screen.Atom("text/plain;charset=utf-8"),
                                           screen.Atom("UTF8_STRING"), screen.Atom("text/plain")};
    xcb_timestamp_t now = 0;
    const xcb_window_t source = MakeWindow(connection, root, &now);
    const xcb_window_t target = DropTargetAt(connection, root, x, y, aware);
    if (target == XCB_WINDOW_NONE)
        return DropOutcome::kRefused;
    // Ownership comes before the first message, because the target may ask for the data as soon as
    // it knows of the drag.
    xcb_set_selection_owner(connection, source, selection, now);
    // The top byte holds the protocol version, 5. The lowest bit is left clear: it would announce
    // more than three types, and the three here fit into the message.
    SendMessage(connection, target, enter, {source, 5u << 24, types[0], types[1], types[2]});
    // The point is packed into one value, x in the upper half: 300, 200 becomes 300 * 65536 + 200
    // = 19661000.
    SendMessage(connection, target, position,
                {source, 0, static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y),
                 now, copy});
    // The patience covers the whole exchange, from here to the target's final word, including the
    // time spent holding back the data.
    const auto deadline = SteadyClock::now() + patience;
    bool dropped = false;
    while (SteadyClock::now() < deadline) {
        auto event = Own(xcb_poll_for_event(connection));
        if (!event) {
            // A lost connection also yields no events, so it has to be told apart from a quiet
            // one, or the loop would run until the deadline.
            if (xcb_connection_has_error(connection))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            // A target may send its status more than once; after the drop further ones are
            // ignored, so that the text is dropped once.
            if (message->type == status && !dropped) {
                // The lowest bit says whether the target would take a drop here. On a refusal it
                // is told that the drag has left, so that it does not wait for more.
                if (!(message->data.data32[1] & 1)) {
                    SendMessage(connection, target, leave, {source, 0});
                    return DropOutcome::kRefused;
                }
                SendMessage(connection, target, drop, {source, 0, now});
                dropped = true;
            } else if (message->type == finished) {
                // The lowest bit tells whether the target accepted the drop, which may differ from
                // what it said in its status.
                return message->data.data32[1] & 1 ? DropOutcome::kTaken : DropOutcome::kRefused;
            }
        } else if (type == XCB_SELECTION_REQUEST && answerAfter) {
            // Without a time to answer after, requests are read and left unanswered. The sleep
            // holds up the whole loop, so the target's other messages wait as well.
            std::this_thread::sleep_for(*answerAfter);
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event.get());
            xcb_selection_notify_event_t answer{};
            answer.response_type = XCB_SELECTION_NOTIFY;
            // The time, requestor, selection and target are given back as they came, since the
            // requestor matches the answer to its question by them. The property turns to none
            // below when the type asked for is not offered.
            answer.time = request->time;
            answer.requestor = request->requestor;
            answer.selection = request->selection;
            answer.target = request->target;
            answer.property = request->property;
            if (request->target == targets)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor,
                                    request->property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(types.size()), types.data());
            else if (std::find(types.begin(), types.end(), request->target) != types.end())
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor,
                                    request->property, request->target, 8,
                                    static_cast<std::uint32_t>(text.size()), text.data());
            else
                answer.property = XCB_ATOM_NONE;
            // Sent after the property is written: the requestor reads it on this event, and the
            // server takes one connection's requests in order.
            xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&answer));
            xcb_flush(connection);
        }
    }
    // Reached when the patience ran out or the connection broke, also when the target asked for
    // the drop and then did not report an end.
    return DropOutcome::kNoAnswer;
}

SilentClipboardOwner::SilentClipboardOwner(const std::string& display, const char* selection)
    : screen_(std::make_unique<Screen>(display))
{
    xcb_timestamp_t now = 0;
    const xcb_window_t window = MakeWindow(screen_->Connection(), screen_->Root(), &now);
    // The selection belongs to the window, and the window to this connection. The connection is
    // kept as a member so that the ownership lasts beyond the constructor.
    xcb_set_selection_owner(screen_->Connection(), window, screen_->Atom(selection), now);
    // Asked, it reads no event: requests wait in its queue for ever.
    screen_->Sync();
}

SilentClipboardOwner::~SilentClipboardOwner() = default;

ClipboardOwner::ClipboardOwner(const std::string& display, std::string text, Way way,
                               std::chrono::milliseconds delay, size_t part)
    : text_(std::move(text)), way_(way), delay_(delay), part_(part),
      screen_(std::make_unique<Screen>(display)), connection_(screen_->Connection())
{
    utf8_ = screen_->Atom("UTF8_STRING");
    targets_ = screen_->Atom("TARGETS");
    incremental_ = screen_->Atom("INCR");
    xcb_timestamp_t now = 0;
    const xcb_window_t window = MakeWindow(connection_, screen_->Root(), &now);
    xcb_set_selection_owner(connection_, window, screen_->Atom("CLIPBOARD"), now);
    screen_->Sync();
    // Started last, when every field Serve reads is set. From here on the connection's events are
    // taken by this thread alone.
    thread_ = std::thread([this] { Serve(); });
}

ClipboardOwner::~ClipboardOwner()
{
    // Serve looks at the flag once a turn, so the join may wait for a delay already begun. The
    // thread has to be done before the connection it uses goes.
    stop_ = true;
    thread_.join();
}

void ClipboardOwner::Serve()
{
    while (!stop_) {
        auto event = Own(xcb_poll_for_event(connection_));
        if (!event) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            // The delay comes before the first answer and again before every part. Ten bytes in
            // parts of four are sent as an announcement, then 4, 4, 2 and 0 bytes, so the delay is
            // waited out five times.
            std::this_thread::sleep_for(delay_);
            Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event.get()));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            // Writing a part raises the same event with another state, so only a deletion counts.
            // The requestor deletes the last, empty part too, and finished_ keeps that from
            // starting another.
            if (change.window == requestor_ && change.atom == property_ &&
                change.state == XCB_PROPERTY_DELETE && !finished_) {
                std::this_thread::sleep_for(delay_);
                Next(change);
            }
        }
    }
}

void ClipboardOwner::Answer(const xcb_selection_request_event_t& request)
{
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = request.property;
    // The way decides which type is served, and whether a question for the list of types is
    // answered. Only kLatin1Typed and kNotText give that list; with the others, asking for TARGETS
    // is refused like any type not served.
    const bool latin1 = way_ == Way::kLatin1Only || way_ == Way::kLatin1Typed;
    const xcb_atom_t wanted = latin1 ? xcb_atom_t{XCB_ATOM_STRING} : utf8_;
    const bool promises = way_ == Way::kLatin1Typed || way_ == Way::kNotText;
    if (request.target == targets_ && promises) {
        const std::array<xcb_atom_t, 2> offered{targets_, wanted};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            XCB_ATOM_ATOM, 32, offered.size(), offered.data());
    } else if (way_ == Way::kLatin1Typed) {
        // Whatever type was asked for, the text is handed over marked as STRING. This branch has
        // to come before the check of the target, which would refuse a request for UTF8_STRING.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(text_.size()),
                            text_.data());
        sent_ = text_.size();
    } else if (request.target != wanted) {
        answer.property = XCB_ATOM_NONE;
    } else if (way_ == Way::kNotText) {
        // A well-formed property, but of type ATOM and in 32-bit units, where the list promised
        // UTF8_STRING.
        const std::array<xcb_atom_t, 3> junk{XCB_ATOM_PRIMARY, targets_, utf8_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            XCB_ATOM_ATOM, 32, junk.size(), junk.data());
    } else if (way_ == Way::kIncrements) {
        // The requestor's deleting the property asks for the next part.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Each client chooses for itself what it hears of a window, so this does not change what
        // the requestor gets. It is done before the property is written, so that the first
        // deletion is not missed.
        xcb_change_window_attributes(connection_, request.requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(text_.size());
        // The type INCR announces a transfer in parts, with the text's size as the value; no text
        // is in it yet.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            incremental_, 32, 1, &size);
        // What Next needs to carry on. There is room for one transfer, so a new request for
        // increments takes the place of one under way.
        requestor_ = request.requestor;
        property_ = request.property;
        target_ = request.target;
        sent_ = 0;
        finished_ = false;
    } else {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                            request.target, 8, static_cast<std::uint32_t>(text_.size()),
                            text_.data());
        sent_ = text_.size();
    }
    // Sent in every case, with the property set to none for a refusal, and after the property is
    // written, because the requestor reads it on this event.
    xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&answer));
    xcb_flush(connection_);
}

void ClipboardOwner::Next(const xcb_property_notify_event_t&)
{
    // With ten bytes and parts of four this gives 4, 4, 2 and then 0. At the end the pointer below
    // stands just past the text, and no bytes are read from it.
    const size_t part = std::min(part_, text_.size() - sent_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor_, property_, target_, 8,
                        static_cast<std::uint32_t>(part), text_.data() + sent_);
    // An empty part ends the transfer.
    finished_ = part == 0;
    sent_ += part;
    xcb_flush(connection_);
}

ClipboardRequester::ClipboardRequester(const std::string& display)
    : screen_(std::make_unique<Screen>(display))
{
    // The window is made on the thread as well, so all use of the connection after this line is
    // there.
    thread_ = std::thread([this] { Ask(); });
}

ClipboardRequester::~ClipboardRequester()
{
    stop_ = true;
    thread_.join();
}

std::vector<SteadyClock::time_point> ClipboardRequester::Answers()
{
    // The thread adds to the list meanwhile, so the caller is given a copy made under the lock.
    const std::lock_guard lock(mutex_);
    return answers_;
}

void ClipboardRequester::Ask()
{
    xcb_connection_t* connection = screen_->Connection();
    const xcb_atom_t clipboard = screen_->Atom("CLIPBOARD");
    const xcb_atom_t utf8 = screen_->Atom("UTF8_STRING");
    const xcb_atom_t property = screen_->Atom("TSIFMIG_REQUESTED");
    xcb_timestamp_t now = 0;
    const xcb_window_t window = MakeWindow(connection, screen_->Root(), &now);
    while (!stop_) {
        xcb_convert_selection(connection, window, clipboard, utf8, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        bool answered = false;
        while (!stop_ && !answered) {
            auto event = Own(xcb_poll_for_event(connection));
            if (!event) {
                if (xcb_connection_has_error(connection))
                    return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // The window also reports property changes, its own and those of the owner's writing,
            // and these are skipped.
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            // Set before the property is looked at: the continue for a refusal goes back to the
            // inner loop's condition, which then ends it, and no answer is recorded.
            answered = true;
            if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property ==
                XCB_ATOM_NONE)
                continue;
            // The 1 has the server delete the property once it is read to its end, so that the
            // next answer starts from nothing. The limit counts units of four bytes: 1 << 22 of
            // them are 16 MiB.
            auto read =
                Own(xcb_get_property_reply(connection,
                                           xcb_get_property(connection, 1, window, property,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 22),
                                           nullptr));
            if (read)
                longest_ = std::max<size_t>(
                    longest_, static_cast<size_t>(xcb_get_property_value_length(read.get())));
            const std::lock_guard lock(mutex_);
            // The time is taken after the data was fetched, so it marks the text's arrival and not
            // just the owner's notice.
            answers_.push_back(SteadyClock::now());
        }
        // A refusal (nobody owns the clipboard yet) is asked again a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SilentBus::SilentBus(const std::string& path) : address_("unix:path=" + path)
{
    // Listening is all this socket does. The kernel completes connections without an accept, so a
    // client connects, writes its greeting and waits for an answer that does not come.
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (socket_ < 0 ||
        bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 64) != 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        if (socket_ >= 0)
            close(socket_);
        throw std::runtime_error("no socket for a silent bus at " + path);
    }
}

SilentBus::~SilentBus()
{
    close(socket_);
}

namespace {

// The most file descriptors one message of the X protocol carries (a server's or a client's
// buffers for shared memory, DRI3 and Present).
constexpr size_t kMaxPassedDescriptors = 16;

// Sends all of it, the descriptors that came with it with its first part; false once the
// socket will take no more. A client that has gone must not end the test's process with
// SIGPIPE.
bool SendAll(int socket, const char* data, size_t size, const std::vector<int>& descriptors)
{
    // Holds at most kMaxPassedDescriptors. Pass receives into a buffer of the same size, so it
    // cannot hand over more than fit.
    std::array<char, CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)> control{};
    bool first = true;
    while (size > 0) {
        iovec part{const_cast<char*>(data), size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // Descriptors go with the first bytes the socket takes. If 60 of 100 bytes are sent, the
        // other 40 go without them, or they would arrive twice; after an interrupted call, which
        // sent nothing, they are attached again.
        if (first && !descriptors.empty()) {
            message.msg_control = control.data();
            // The space counts the padding after the descriptors, while the header's own length
            // below does not.
            message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        }
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        first = false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Passes what comes from one socket on to the other, with the file descriptors sent along,
// until either ends, and then ends both. Where the reading end was shut on purpose, to refuse
// what comes, nothing else ends with it.
void Pass(int from, int to, const std::atomic<bool>* refusing)
{
    std::array<char, 64 * 1024> buffer{};
    std::array<char, CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)> control{};
    for (;;) {
        iovec into{buffer.data(), buffer.size()};
        // Set up anew for each call, because recvmsg overwrites the control length with that of
        // what arrived.
        msghdr message{};
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // Received descriptors are marked close-on-exec as they arrive, so a child started by
        // another thread at that moment does not inherit them.
        const ssize_t got = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        std::vector<int> descriptors;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); got > 0 && header;
             header = CMSG_NXTHDR(&message, header))
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
                // CMSG_LEN(0) is the header alone. On a 64-bit system two descriptors give a
                // length of 24, and (24 - 16) / 4 = 2.
                const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const size_t at = descriptors.size();
                descriptors.resize(at + count);
                std::memcpy(descriptors.data() + at, CMSG_DATA(header), count * sizeof(int));
            }
        const bool passed =
            got > 0 && SendAll(to, buffer.data(), static_cast<size_t>(got), descriptors);
        // Receiving made copies that belong to this process, and sending gives the other side its
        // own. These are closed whether or not the sending worked, or they would pile up.
        for (const int descriptor : descriptors)
            close(descriptor);
        if (!passed)
            break;
    }
    // Only this direction stops: the thread for the other one goes on carrying the server's
    // replies and events to the client.
    if (refusing && *refusing)
        return;
    // Shutting both down wakes the thread of the other direction from its wait. They are not
    // closed here, because that thread still uses them; the relay's destructor closes them after
    // joining both.
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
}

sockaddr_un SocketAddress(const std::string& path, bool abstract)
{
    // The zeroes set here also serve as the leading byte of an abstract name and as the end of a
    // path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte and lives only as long as its socket.
    std::strncpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof address.sun_path - 2);
    return address;
}

// In an abstract name every byte up to the given length counts, zeroes too, so the whole
// structure's size would make another name. "/tmp/.X11-unix/X1000" has 20 characters, which gives
// 2 + 1 + 20 = 23 on Linux.
socklen_t SocketAddressLength(const std::string& path, bool abstract)
{
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                  (abstract ? 1 : 0));
}

} // namespace

// One client and the relay's own link to the server for it. Each of the two threads reads one
// socket and writes the other, so both sockets stay open until both threads are joined.
struct DisplayRelay::Connection {
    int client = -1;
    int server = -1;
    std::thread toServer;
    std::thread toClient;
};

// What follows the colon names the server's socket: ":102" gives "/tmp/.X11-unix/X102".
DisplayRelay::DisplayRelay(const std::string& serverDisplay)
    : serverSocket_("/tmp/.X11-unix/X" + serverDisplay.substr(serverDisplay.find(':') + 1))
{
    // The X libraries try the abstract socket of a display number before its file. Binding one
    // claims the number at once, against servers and other relays alike; numbers this high are
    // far beyond those servers started with -displayfd take.
    for (int number = 1000; number < 2000 && listening_ < 0; ++number) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        const int candidate = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (candidate < 0)
            break;
        const sockaddr_un address = SocketAddress(name, true);
        // A number already taken makes the bind fail, and the next one is tried.
        if (bind(candidate, reinterpret_cast<const sockaddr*>(&address),
                 SocketAddressLength(name, true)) == 0 &&
            listen(candidate, 16) == 0) {
            listening_ = candidate;
            display_ = ':' + std::to_string(number);
        } else {
            close(candidate);
        }
    }
    if (listening_ < 0)
        throw std::runtime_error("no display number free for a relay");
    // Clients that connect before the thread runs wait in the listening queue, so the display can
    // be used once the constructor is done.
    acceptor_ = std::thread([this] { Accept(); });
}

DisplayRelay::~DisplayRelay()
{
    // A listening socket shut down wakes the thread waiting in accept().
    shutdown(listening_, SHUT_RDWR);
    // The acceptor is the one that adds to the list of connections. Once it is joined the list no
    // longer changes and can be walked without the lock.
    acceptor_.join();
    close(listening_);
    for (const auto& connection : connections_) {
        // The shutdown makes both threads return. The sockets are closed only after the joins, as
        // a number closed earlier could be given to another file while a thread still uses it.
        shutdown(connection->client, SHUT_RDWR);
        shutdown(connection->server, SHUT_RDWR);
        connection->toServer.join();
        connection->toClient.join();
        close(connection->client);
        close(connection->server);
    }
}

void DisplayRelay::RefuseRequests()
{
    std::lock_guard lock(mutex_);
    // Set before the shutdown, since the thread that wakes from it looks at the flag at once; the
    // other way round it could take this for an ordinary end and close down both directions.
    refusing_ = true;
    for (const auto& connection : connections_)
        shutdown(connection->client, SHUT_RD);
}

void DisplayRelay::Accept()
{
    for (;;) {
        const int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These concern a single call or a client that gave up. Other errors end the thread,
            // among them the one that comes when the destructor shuts the listening socket down.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = SocketAddress(serverSocket_, false);
        // When the server cannot be reached, only this client is turned away, and the relay goes
        // on accepting.
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&address),
                                  SocketAddressLength(serverSocket_, false)) != 0) {
            if (server >= 0)
                close(server);
            close(client);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        connection->server = server;
        // Only the direction from the client is given the flag, as only its reading end is shut on
        // purpose. An end of the other direction always ends both.
        connection->toServer = std::thread(Pass, client, server, &refusing_);
        connection->toClient = std::thread(Pass, server, client, nullptr);
        std::lock_guard lock(mutex_);
        connections_.push_back(std::move(connection));
    }
}

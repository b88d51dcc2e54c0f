// An X server's screen seen from outside the trainer.
#include "screen.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// The server's replies and events come from xcb as malloc'ed blocks that the receiver has to free.
// The deleter is a plain function pointer, so it must be given a value at construction, which Own
// does.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A failed request gives a null reply, which becomes an empty pointer that frees nothing; callers
// test it before reading.
template <class Reply>
ReplyPtr<Reply> Own(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

// A frame without pixels, as Grab returns when it fails, counts as uniform: the loop body never
// runs, so front() is never called on the empty vector.
bool Frame::Uniform() const
{
    for (const auto pixel : pixels)
        if (pixel != pixels.front())
            return false;
    return true;
}

Screen::Screen(const std::string& display)
{
    int screenNumber = 0;
    connection_ = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect returns a connection object even on failure, and that object still has to be
    // released. The destructor does not run for a constructor that throws, so it is done here.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to X display " + display);
    }
    // The display name may select a screen, as ":1.1" selects the second; the iterator is stepped
    // that many times to reach its root.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;
}

Screen::~Screen()
{
    xcb_disconnect(connection_);
}

// The 0 asks the server to create the atom if nobody has used the name yet, so XCB_ATOM_NONE comes
// back only when the request fails. Each call costs a round trip.
xcb_atom_t Screen::Atom(const char* name)
{
    auto reply = Own(xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Reads at most 1024 units of four bytes, 4096 bytes, from the start of the value. A property of
// another type comes back with no data, so it looks the same to the caller as a missing one: an
// empty string.
std::string Screen::Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    auto reply = Own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_window_t Screen::FindWindow(pid_t pid, const std::string& title)
{
    // A reparenting window manager puts the window one or two levels down, inside its frame.
    return FindWindowUnder(root_, static_cast<std::uint32_t>(pid), title, 3);
}

// Searches depth first and returns the first match. With depth 3 from the root it looks at the
// root's children and two levels below them. A window may vanish between two requests; its null
// reply then just drops it from the search.
xcb_window_t Screen::FindWindowUnder(xcb_window_t parent, std::uint32_t pid,
                                     const std::string& title, int depth)
{
    const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = Atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom("UTF8_STRING");
    auto tree =
        Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
    if (!tree)
        return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        auto attributes = Own(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        // Skipping a window skips everything inside it too, which loses nothing: a window is
        // viewable only if all its ancestors are mapped.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const std::string pidValue = Property(window, pidAtom, XCB_ATOM_CARDINAL);
        std::uint32_t windowPid = 0;
        // The process id must be exactly one 32-bit value; any other size, including the empty
        // string of a missing property, is no match. The title is asked for only once the id fits,
        // which saves a round trip for other programs' windows.
        if (pidValue.size() == sizeof windowPid) {
            std::memcpy(&windowPid, pidValue.data(), sizeof windowPid);
            if (windowPid == pid && Property(window, nameAtom, utf8) == title)
                return window;
        }
        // A frame may name a process of its own (one that draws the window manager's frames),
        // with the program's window inside it.
        if (depth > 1) {
            if (const xcb_window_t found = FindWindowUnder(window, pid, title, depth - 1))
                return found;
        }
    }
    return 0;
}

xcb_window_t Screen::WaitForWindow(pid_t pid, const std::string& title,
                                   std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        // The search comes before the deadline check, so even a zero timeout looks once.
        if (const xcb_window_t window = FindWindow(pid, title))
            return window;
        if (SteadyClock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ScreenRect Screen::ClientArea(xcb_window_t window)
{
    // The geometry's own position is relative to the parent, which may be a window manager's
    // frame, so only the size is taken from it. The position comes from translating the window's
    // 0,0 to the root: a borderless window at 4,24 in a borderless frame at 100,50 gives 104,74.
    // If either request fails the rectangle is all zeros.
    auto geometry =
        Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

Frame Screen::Grab(const ScreenRect& rect)
{
    // The image is read from the root, so it holds whatever windows show there. The server refuses
    // a rectangle reaching beyond the root; the result then keeps the asked size but has no
    // pixels.
    auto image = Own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                      static_cast<std::int16_t>(rect.x), static_cast<std::int16_t>(rect.y),
                      static_cast<std::uint16_t>(rect.width),
                      static_cast<std::uint16_t>(rect.height), ~0u),
        nullptr));
    Frame frame{rect.width, rect.height, {}};
    if (!image)
        return frame;
    // A 24-bit visual is sent 32 bits a pixel.
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    const auto count = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    // Four bytes are needed for each pixel, so 10 by 5 needs 200. A shorter reply leaves the
    // pixels empty rather than being read past its end.
    if (static_cast<size_t>(xcb_get_image_data_length(image.get())) >= count * 4) {
        frame.pixels.resize(count);
        // The top byte carries no colour; clearing it keeps it from making equal colours compare
        // as different.
        for (size_t i = 0; i < count; ++i)
            frame.pixels[i] = data[i] & 0xFFFFFFu;
    }
    return frame;
}

ScreenRect Screen::Bounds()
{
    auto geometry =
        Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    return geometry ? ScreenRect{0, 0, geometry->width, geometry->height} : ScreenRect{};
}

bool Screen::RootHasProperty(const char* name)
{
    // One unit is enough, since only the type matters: it is none when the root lacks the
    // property.
    auto reply = Own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, Atom(name), XCB_ATOM_ANY, 0, 1),
        nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

bool Screen::SelectionOwned(const char* name)
{
    auto reply = Own(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, Atom(name)), nullptr));
    return reply && reply->owner != XCB_NONE;
}

std::optional<std::pair<int, int>> FindPicture(const Frame& frame, const Frame& picture)
{
    // Frames from a failed Grab have a size but no pixels, so they must be turned away before At
    // reads them.
    if (picture.pixels.empty() || frame.pixels.empty() || picture.width > frame.width ||
        picture.height > frame.height)
        return std::nullopt;
    constexpr int kGrid = 24;
    std::vector<std::pair<int, int>> points;
    // Spreads the points from corner to corner: a width of 231 gives columns 0, 10, 20 up to 230.
    // A picture narrower than 24 pixels repeats some columns.
    for (int row = 0; row < kGrid; ++row)
        for (int column = 0; column < kGrid; ++column)
            points.emplace_back(column * (picture.width - 1) / (kGrid - 1),
                                row * (picture.height - 1) / (kGrid - 1));
    // The best place, and only one good enough: a picture one pixel off matches nearly as well.
    size_t fewestMisses = points.size() / 10 + 1;
    std::optional<std::pair<int, int>> best;
    for (int y = 0; y + picture.height <= frame.height; ++y)
        for (int x = 0; x + picture.width <= frame.width; ++x) {
            size_t misses = 0;
            // Gives up on a place as soon as it can't beat the best so far. The 576 points start
            // the limit at 58, so a place may miss at most 57. Each better place lowers the limit,
            // and among equals the first in row order stays.
            for (const auto& [px, py] : points)
                if (frame.At(x + px, y + py) != picture.At(px, py) && ++misses >= fewestMisses)
                    break;
            if (misses < fewestMisses) {
                fewestMisses = misses;
                best = std::pair{x, y};
            }
        }
    return best;
}

SteadyClock::time_point Screen::Click(int x, int y)
{
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Press and release would otherwise go out together, and the time below would be taken before
    // the server had carried out the press.
    Sync();
    const auto released = SteadyClock::now();
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Pushes the release out of the output buffer at once, without waiting for it to be carried
    // out.
    xcb_flush(connection_);
    return released;
}

void Screen::SendProtocolMessage(xcb_window_t window, const char* protocol, std::uint32_t data1)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom(protocol);
    message.data.data32[1] = data1;
    message.data.data32[2] = window;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

void Screen::SendDeleteWindow(xcb_window_t window)
{
    SendProtocolMessage(window, "WM_DELETE_WINDOW", XCB_CURRENT_TIME);
}

void Screen::SendPing(xcb_window_t window, std::uint32_t serial)
{
    // The selection lasts as long as the connection, so it is made once, and before the first ping
    // so that its answer can't be missed.
    if (!watchingRoot_) {
        // The answer is sent to the root window, for the window manager; toolkits differ in
        // which of the root's events they send it as.
        const std::uint32_t mask =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        watchingRoot_ = true;
    }
    SendProtocolMessage(window, "_NET_WM_PING", serial);
}

// Takes events off the connection's queue and drops those that don't match, so answers to earlier
// pings are used up here. A zero timeout returns false without looking.
bool Screen::WaitForPingReply(xcb_window_t window, std::uint32_t serial,
                              std::chrono::milliseconds timeout)
{
    const xcb_atom_t protocols = Atom("WM_PROTOCOLS");
    const xcb_atom_t ping = Atom("_NET_WM_PING");
    const auto deadline = SteadyClock::now() + timeout;
    while (SteadyClock::now() < deadline) {
        auto event = Own(xcb_poll_for_event(connection_));
        if (!event) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // The top bit marks an event sent by a client rather than the server, as a ping's answer
        // is; it is masked off before comparing.
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // The answer is the ping itself with its window field changed to the root. The pinged
        // window is therefore recognised by the third data value, where SendProtocolMessage put
        // it.
        if (message->window == root_ && message->type == protocols &&
            message->data.data32[0] == ping && message->data.data32[1] == serial &&
            message->data.data32[2] == window)
            return true;
    }
    return false;
}

// Any request with a reply would do. The server handles one connection's requests in order, so
// once this reply arrives the earlier ones are done. Waiting for it also flushes the buffer.
void Screen::Sync()
{
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

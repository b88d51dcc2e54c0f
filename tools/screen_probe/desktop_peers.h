// Other programs of a desktop, in a few lines of X each, for the tests and the monkey: a drag
// source that drops text where it is told (the XDND protocol, as a file manager or an editor
// speaks it) and answers for it at once, late or never, clipboard owners, one that answers
// (whole texts or in increments, at once, late or a byte at a time, in forms of text or not)
// and one that never does, a program that asks for the clipboard without pause, and a relay
// between a client and its X server that can make the client's writes fail first.
#pragma once

#include <xcb/xcb.h>

class Screen;

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What came of a drop.
enum class DropOutcome {
    kTaken,    // the window took the drop and said it was done
    kRefused,  // the window would not take it there (or is not a drop target)
    kNoAnswer, // the window said nothing within the time given
};

// Drags the text from outside to the point of the screen (root coordinates) and drops it
// there, answering the window's requests for the text `answerAfter` after each came (never,
// without a time); returns when the window has said it is done with the drop, or after
// `patience`.
DropOutcome
DropText(const std::string& display, int x, int y, const std::string& text,
         std::chrono::milliseconds patience,
         std::optional<std::chrono::milliseconds> answerAfter = std::chrono::milliseconds{0});

// Takes the display's clipboard (CLIPBOARD, or PRIMARY for the selection) for as long as it
// lives and answers nothing.
class ClipboardOwner {
public:
    // UTF-8 whole, UTF-8 in increments (INCR), Latin-1 and no UTF-8; Latin-1 typed STRING
    // whatever form is asked for, with TARGETS saying STRING (as `xclip -t STRING` answers);
    // or, for UTF-8, atoms (type ATOM, format 32) where TARGETS promised UTF8_STRING.
    enum class Way { kWhole, kIncrements, kLatin1Only, kLatin1Typed, kNotText };

    // Takes the display's clipboard and answers each request, and sends each increment of
    // `part` bytes, `delay` after it was asked for, on a thread of its own.
    ClipboardOwner(const std::string& display, std::string text, Way way,
                   std::chrono::milliseconds delay = {}, size_t part = 64 * 1024);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Whether the requestor stopped taking increments before the last one.
    bool Abandoned() const { return sent_ < text_.size(); }

private:
    void Serve();
    void Answer(const xcb_selection_request_event_t& request);
    void Next(const xcb_property_notify_event_t& change);

    std::string text_;
    Way way_;
    std::chrono::milliseconds delay_;
    size_t part_;
    std::unique_ptr<Screen> screen_;
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t utf8_ = 0;
    xcb_atom_t targets_ = 0;
    xcb_atom_t incremental_ = 0;
    xcb_window_t requestor_ = 0;
    xcb_atom_t property_ = 0;
    xcb_atom_t target_ = 0;
    std::atomic<size_t> sent_{0};
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SilentClipboardOwner {
public:
    explicit SilentClipboardOwner(const std::string& display, const char* selection = "CLIPBOARD");
    ~SilentClipboardOwner();
    SilentClipboardOwner(const SilentClipboardOwner&) = delete;
    SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;

private:
    std::unique_ptr<Screen> screen_;
};

// Asks for the clipboard's text (UTF8_STRING) again as soon as each answer has come, as long
// as it lives, on a thread of its own, and notes when each answer came.
class ClipboardRequester {
public:
    explicit ClipboardRequester(const std::string& display);
    ~ClipboardRequester();
    ClipboardRequester(const ClipboardRequester&) = delete;
    ClipboardRequester& operator=(const ClipboardRequester&) = delete;

    // When the answers came, and how long the longest text was.
    std::vector<std::chrono::steady_clock::time_point> Answers();
    size_t LongestAnswer() const { return longest_; }

private:
    void Ask();

    std::unique_ptr<Screen> screen_;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> answers_;
    std::atomic<size_t> longest_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bus (D-Bus) that takes connections and never says a word: a socket at the path that
// listens, and never accepts what the kernel queues for it. Not X, but a peer all the same.
class SilentBus {
public:
    // Throws when the socket cannot be made.
    explicit SilentBus(const std::string& path);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // For DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& Address() const { return address_; }

private:
    int socket_ = -1;
    std::string address_;
};

// Stands between the clients of a display and its X server, on a display number of its own,
// passing each byte on as it comes; when the server ends a connection, the relay ends the
// client's. Told to, it refuses what the clients send from then on: a client's writes fail as
// they do once its server has gone, while its connection has not ended for reading, the moment
// between the two that a server's end leaves a client, held open for as long as the test
// likes.
class DisplayRelay {
public:
    // Throws when no display number is free. A connection the server does not take is ended
    // at once.
    explicit DisplayRelay(const std::string& serverDisplay);
    ~DisplayRelay();
    DisplayRelay(const DisplayRelay&) = delete;
    DisplayRelay& operator=(const DisplayRelay&) = delete;

    // ":N", for a client's DISPLAY.
    const std::string& Display() const { return display_; }

    // Each connection made so far refuses what its client sends from now on.
    void RefuseRequests();

private:
    struct Connection;

    void Accept();

    std::string serverSocket_;
    std::string display_;
    int listening_ = -1;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::atomic<bool> refusing_{false};
    std::thread acceptor_;
};

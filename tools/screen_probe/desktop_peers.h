// Other programs of a desktop, in a few lines of X each, for the tests and the monkey: a drag
// source that drops text where it is told (the XDND protocol, as a file manager or an editor
// speaks it), and a clipboard owner that takes the clipboard and never answers a request.
#pragma once

#include <xcb/xcb.h>

class Screen;

#include <chrono>
#include <memory>
#include <string>

// What came of a drop.
enum class DropOutcome {
    kTaken,    // the window took the drop and said it was done
    kRefused,  // the window would not take it there (or is not a drop target)
    kNoAnswer, // the window said nothing within the time given
};

// Drags the text from outside to the point of the screen (root coordinates) and drops it
// there, answering the window's requests for the text; returns when the window has said it is
// done with the drop, or after `patience`.
DropOutcome DropText(const std::string& display, int x, int y, const std::string& text,
                     std::chrono::milliseconds patience);

// Takes the display's clipboard (CLIPBOARD, or PRIMARY for the selection) for as long as it
// lives and answers nothing.
class SilentClipboardOwner {
public:
    explicit SilentClipboardOwner(const std::string& display, const char* selection = "CLIPBOARD");
    ~SilentClipboardOwner();
    SilentClipboardOwner(const SilentClipboardOwner&) = delete;
    SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;

private:
    std::unique_ptr<Screen> screen_;
};

// While the UI thread is busy — a click's handler runs, or a paste waits for the clipboard's
// owner — nothing from outside reaches the controls. A task's waits leave the display's own
// input (mouse, keys, close requests) in the toolkit's queue; a wait on another program holds it
// here; what comes by other ways is held here too: drops, the text of input methods, and the
// actions and edits of screen readers. When the busy spell ends, everything is delivered in the
// order it came: on X each held thing is stamped with the display server's time, so that the
// mouse and keys still in the toolkit's queue come before or after it as they were made.
#pragma once

#include <functional>

// With a screen reader listening to the keys, Qt hands each key to the accessibility registry
// and takes it back once the screen reader has let it pass, while a click that came after it
// is handled at once: the click would overtake the typing. From this call on, mouse and other
// input from the display waits until the keys before it are back (a moment; a key the screen
// reader keeps for itself is given up on after a bound). Once for each application object.
void KeepKeysAheadOfLaterInput();

class InputHold {
public:
    // Begins a busy spell; spells nest, and the outermost one's end delivers.
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Whether what comes now must wait: a busy spell runs, or what was held in one is not all
    // delivered yet.
    static bool Holding();
    // Keeps a delivery, in its place among everything held. Only while Holding().
    static void Keep(std::function<void()> delivery);
    // Runs `send` at once: the drops it sends reach the controls, past the hold.
    static void Through(const std::function<void()>& send);
};

// For the length of a wait on another program: the user's input from the display is held with
// the rest, in its order, and delivered when the outermost busy spell ends, except Esc, which
// gives the wait up (and is taken by it); a request to close a window gives it up too, and is
// kept.
class DisplayInputWait {
public:
    explicit DisplayInputWait(std::function<void()> giveUp);
    ~DisplayInputWait();
    DisplayInputWait(const DisplayInputWait&) = delete;
    DisplayInputWait& operator=(const DisplayInputWait&) = delete;

private:
    InputHold hold_;
    std::function<void()> giveUp_;
    std::function<void()>* outer_;
};

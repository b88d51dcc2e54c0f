// While the UI thread is busy — a click's handler runs, or a paste waits for the clipboard's
// owner — nothing from outside reaches the controls. The waits hold the display's own input
// (mouse, keys, close requests) in its queue; what comes by other ways is held here: drops,
// the text of input methods, and the actions and edits of screen readers. When the busy spell
// ends, what was held here is delivered in the order it came, before the display's queue is
// read again.
#pragma once

#include <functional>

// With a screen reader listening to the keys, Qt hands each key to the accessibility registry
// and takes it back once the screen reader has let it pass, while a click that came after it
// is handled at once: the click would overtake the typing. From this call on, mouse and other
// input from the display waits until the keys before it are back (a moment; a key the screen
// reader keeps for itself is given up on after a bound). Once per process.
void KeepKeysAheadOfLaterInput();

class InputHold {
public:
    // Begins a busy spell; spells nest, and the outermost one's end delivers.
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    static bool Holding();
    // Keeps a delivery for the end of the busy spell. Only while Holding().
    static void Keep(std::function<void()> delivery);
};

// While the UI thread is busy — a click's handler runs, or a paste waits for the clipboard's
// owner — nothing from outside reaches the controls. The waits hold the display's own input
// (mouse, keys, close requests) in its queue; what comes by other ways is held here: drops,
// the text of input methods, and the actions and edits of screen readers. When the busy spell
// ends, what was held here is delivered in the order it came, before the display's queue is
// read again.
#pragma once

#include <functional>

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

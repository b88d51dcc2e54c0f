// The text of the clipboard or of the selection, for a paste.
//
// On X the program asks the clipboard's owner itself, on the connection Qt holds to the server:
// Qt's own clipboard stops the event loop while it waits (5 s a request, several requests a
// paste), so a program that owns the clipboard and never answers would freeze the windows,
// which the desktop then offers to end. Here the windows go on answering the window manager's
// pings and repainting while the answer is awaited. User input is held meanwhile and comes in
// its order after it; what else would reach the controls the caller holds (input_hold.h) until
// it has pasted. Elsewhere (Wayland, the offscreen platform) Qt's clipboard is asked.
#pragma once

#include <QClipboard>
#include <QString>

#include <chrono>
#include <optional>

// How long a paste waits for the owner's next answer before it gives up.
constexpr std::chrono::milliseconds kClipboardPatience{2000};

// The text, or nothing when the owner did not answer in time or the text is certainly longer
// than `longest` UTF-16 code units (the transfer then stops there). No owner, or no text, is an
// empty text.
std::optional<QString> ClipboardText(QClipboard::Mode mode, qsizetype longest);

// The text of the clipboard, of the selection or of a drag, for a paste or a drop.
//
// On X the program asks the owner itself, on the connection Qt holds to the server: Qt's own
// clipboard stops the event loop while it waits (5 s a request, several requests a paste), so
// a program that owns the clipboard and never answers would freeze the windows, which the
// desktop then offers to end. Here the windows go on answering the window manager's pings and
// repainting while the answer is awaited. User input is held meanwhile (input_hold.h) and comes
// in its order after it, with whatever else came meanwhile, when the caller's busy spell ends,
// except Esc, which gives up the wait; a request to close the window gives it up as well, and
// then closes it. Elsewhere (Wayland, the offscreen platform) Qt's clipboard is asked.
#pragma once

#include <QClipboard>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// How long a fetch waits for the owner's next answer before it gives up.
constexpr std::chrono::milliseconds kClipboardPatience{2000};
// How long a fetch may take in all, however the owner spaces its answers.
constexpr std::chrono::milliseconds kClipboardDeadline{6000};

// The text, or nothing when the owner did not answer in time, the wait was given up, or the
// text is certainly longer than `longest` UTF-16 code units (the transfer then stops there).
// No owner, or no text, is an empty text.
std::optional<QString> ClipboardText(QClipboard::Mode mode, qsizetype longest);

// The same for an X selection by its name (a drag's "XdndSelection"), as it was at the
// server's `time`; `tooLong`, when given, tells whether nothing came for the bound. Only on X.
std::optional<QString> SelectionText(const char* selection, std::uint32_t time, qsizetype longest,
                                     bool* tooLong = nullptr);

// An atom of the X server Qt is connected to, by its name; 0 elsewhere.
std::uint32_t XAtom(const char* name);

// Whether the clipboard (or the selection) has text to paste, as far as can be told without
// asking another program that owns it: that it has an owner.
bool ClipboardMayHaveText(QClipboard::Mode mode);

// Another program's requests for what the program put on the clipboard or the selection, when
// they come while a click's handler runs, are answered when it has returned: the answer is a
// copy of the text, megabytes of it perhaps, and a task's showings do not wait for it. Once
// for each application object; only on X.
void HoldClipboardRequestsDuringHandlers();

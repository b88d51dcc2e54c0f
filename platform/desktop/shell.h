// Hands a document or an address to the desktop: the user's default browser for a web address,
// the default mail program for a "mailto:" address.
#pragma once

// Show command: the program that opens the address shows its window as usual.
inline constexpr int SW_SHOW = 5;

// Asks the desktop to open `file` with the verb "open" (the only verb the desktop offers here);
// the owner window, parameters, working directory and show command are accepted for the
// caller's sake and not needed by the desktop. The address is parsed strictly and handed over
// as it is, never through a shell. A failure (no program registered, the launch failed, an
// address that does not parse) is silent: nothing is shown or printed. Returns whether the
// desktop took the request.
bool ShellExecuteA(void* owner, const char* operation, const char* file, const char* parameters,
                   const char* directory, int showCommand);

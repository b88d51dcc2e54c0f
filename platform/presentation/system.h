// Waiting on the UI thread.
#pragma once

// Blocks the caller for the given number of milliseconds, timed against a steady clock to well
// under a millisecond. A wait that directly follows TForm::Refresh keeps that frame on the
// screen for the time asked for, counted from when the display path reported it there
// (presentation_clock.h). The windows stay alive for the desktop meanwhile (the window
// manager's pings are answered, uncovered windows repaint), but user input — mouse, keys and
// close requests — is held back and delivered in its order once the caller returns to the
// event loop.
void Sleep(int milliseconds);

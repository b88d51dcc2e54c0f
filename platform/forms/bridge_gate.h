// When Qt's AT-SPI bridge joins the accessibility bus, it asks the registry (the daemon that
// introduces programs to screen readers) which events are listened to and registers the
// program, and waits for each answer with the UI thread stopped, for up to 25 s apiece. A
// registry that is stopped, hung or busy would leave the window frozen, unpainted, that long.
//
// The gate holds the bridge back when it is about to join: the program asks the registry the
// same first question itself, on a connection of its own and without waiting, and lets the
// bridge join once an answer has come quickly enough for the bridge's own questions to be
// answered within a moment too. A registry that answers late, or comes back after a stop, is
// asked again until it answers; the program then becomes accessible without a restart.
#pragma once

// Installs the gate; once per process, after the application object is made and before its
// message loop first runs.
void GateAccessibilityBridge();

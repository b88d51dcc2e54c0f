// Screen readers' actions and edits (AT-SPI) that come while the UI thread is busy are answered
// at once and carried out at its end; what they read is answered at once.
#pragma once

// Puts the hold in front of Qt's AT-SPI bridge once the bridge is on the accessibility bus;
// called as each busy spell begins (the bridge connects some time after start-up). Calls that
// change something are then answered at once and carried out at the end of the spell
// (input_hold.h).
void HoldAccessibilityCalls();

// The same as soon as the bridge is on the bus, so that what is checked in every call (the bound
// on screen readers' edits) is checked from the start.
void HoldAccessibilityCallsOnceConnected();

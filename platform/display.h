// What the program needs of the display server beyond Qt's widgets.
#pragma once

// Waits until the display server has carried out every request sent so far, so that what was
// painted is on the screen. Does nothing on platforms without a display server.
void SyncWithDisplay();

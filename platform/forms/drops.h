// Drops from other programs' drags on X, taken without Qt's own fetch of the dragged text.
//
// Qt fetches a drop's text while the event loop stands still (5 s a request, and the entries
// ask more than once), so a drag source that never answers would freeze the windows, and a
// task's showings with them. Here the drop is taken from the display before Qt sees it, and
// its text is fetched with the program's own fetch (clipboard.h), which keeps the windows
// answering, once, and when no handler runs: a drop made during a task is fetched when the
// task has ended. The control under the drop then gets it as it would have, and the drag
// source learns the outcome only after its text has been read.
#pragma once

// Once for each application object; only on X.
void FetchDropsWithoutBlocking();

// The clock's own account, on the logging category "tsifmig.clock": which display path it chose
// and why, and how each showing went. Off by default; QT_LOGGING_RULES="tsifmig.clock.debug=true"
// writes it to the standard error, a line each:
//
//   path NAME latch=... shown=yes|no holds=yes|no grid=none|stated|learnt unseen=yes|no: WHY
//   showing FRAME on=NS by=shown|latched|sent|discarded asked=MS expected=MS missed=-|WHY
//   revised FRAME on=NS by=... asked=MS expected=MS missed=-|WHY
//
// and, on "tsifmig.clock.events", every event of every frame as the path gave it:
//
//   sent FRAME at=NS committed=yes|no
//   latched FRAME at=NS
//   shown FRAME at=NS refresh=MS sequence=N|- vsync=yes|no
//   discarded FRAME
//
// NS is the steady clock (CLOCK_MONOTONIC) in nanoseconds; a "revised" line corrects the account
// of a showing released before the path reported its frame.
#pragma once

#include "frame_model.h"
#include "presentation_path.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcClock)
Q_DECLARE_LOGGING_CATEGORY(lcClockEvents)

void LogChoice(const PathChoice& choice);
void LogShowing(const char* kind, const Showing& showing);

// The clock's account on its logging category (clock_log.h).
#include "clock_log.h"

#include <chrono>

// The level given is the lowest one enabled by default, so debug lines stay off until a logging
// rule turns them on.
Q_LOGGING_CATEGORY(lcClock, "tsifmig.clock", QtWarningMsg)
Q_LOGGING_CATEGORY(lcClockEvents, "tsifmig.clock.events", QtWarningMsg)

namespace {

const char* NameOf(Latch latch)
{
    // With no default case, a compiler that checks enum switches can point out a new latch that
    // has no name here.
    switch (latch) {
    case Latch::kFrameCallback:
        return "frame-callback";
    case Latch::kDrawn:
        return "drawn";
    case Latch::kSeen:
        return "seen";
    case Latch::kOnSend:
        break;
    }
    return "on-send";
}

const char* NameOf(Grid grid)
{
    switch (grid) {
    case Grid::kStated:
        return "stated";
    case Grid::kLearnt:
        return "learnt";
    case Grid::kNone:
        break;
    }
    return "none";
}

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

double Ms(std::chrono::nanoseconds duration)
{
    // Counting in double keeps the fraction: 16,667 microseconds become 16.667, where whole
    // milliseconds would give 16.
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

void LogChoice(const PathChoice& choice)
{
    const PathProfile& profile = choice.profile;
    qCDebug(lcClock, "path %s latch=%s shown=%s holds=%s grid=%s unseen=%s: %s",
            profile.name.c_str(), NameOf(profile.latch), YesNo(profile.reportsShown),
            YesNo(profile.holdsFrames), NameOf(profile.grid), YesNo(profile.compositorUnseen),
            choice.why);
}

void LogShowing(const char* kind, const Showing& showing)
{
    // The casts fit the integers to the format on every platform. A discarded frame carries no
    // time and prints on=0, and a null missed becomes a dash because %s needs a string.
    qCDebug(lcClock, "%s %llu on=%lld by=%s asked=%.3f expected=%.3f missed=%s", kind,
            static_cast<unsigned long long>(showing.frame),
            static_cast<long long>(showing.onScreen.time_since_epoch().count()), showing.by,
            Ms(showing.asked), Ms(showing.expected), showing.missed ? showing.missed : "-");
}

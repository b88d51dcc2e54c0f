// The trainer's own account of its showings, as its clock writes it on the logging category
// tsifmig.clock: the display path's profile it chose, and for each committed frame when the
// clock took it to be on the screen, for how long, and whether it knows the showing missed.
#pragma once

#include "screen.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct AccountedShowing {
    std::uint64_t frame = 0;
    SteadyClock::time_point onScreen{};
    std::string by;
    double askedMs = 0;
    double expectedMs = 0;
    // Empty when the clock knows of no miss.
    std::string missed;
};

struct ClockAccount {
    // The profile, as "wayland-feedback latch=frame-callback shown=yes holds=no grid=learnt
    // unseen=no", or empty where none was written.
    std::string profile;
    // Every committed frame's account, in the order of the frames, each as last revised.
    std::vector<AccountedShowing> showings;
};

// The environment entry that makes the trainer write its account.
inline constexpr const char* kClockAccountRules = "QT_LOGGING_RULES=tsifmig.clock.debug=true";

ClockAccount ParseClockAccount(const std::string& text);

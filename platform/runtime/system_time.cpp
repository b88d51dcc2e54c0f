// The run-time library's clock.
#include "system_time.h"

#include <chrono>

// Takes a single reading of the system clock, cut to milliseconds, and splits it into a calendar
// date and a time of day, so all fields describe the same instant.
void GetSystemTime(SYSTEMTIME* time)
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    // Rounds towards the earlier midnight, so the time of day stays non-negative even before 1970.
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss clock{now - day};
    *time = SYSTEMTIME{
        .wYear = static_cast<std::uint16_t>(static_cast<int>(date.year())),
        .wMonth = static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
        .wDayOfWeek = static_cast<std::uint16_t>(weekday{day}.c_encoding()),
        .wDay = static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
        .wHour = static_cast<std::uint16_t>(clock.hours().count()),
        .wMinute = static_cast<std::uint16_t>(clock.minutes().count()),
        .wSecond = static_cast<std::uint16_t>(clock.seconds().count()),
        .wMilliseconds = static_cast<std::uint16_t>(clock.subseconds().count()),
    };
}

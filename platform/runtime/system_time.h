// The run-time library's clock: the UTC date and time of day. Plain C++, no windowing.
#pragma once

#include <cstdint>

// The UTC date and time, to the millisecond.
struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;
    std::uint16_t wDayOfWeek;
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

void GetSystemTime(SYSTEMTIME* time);

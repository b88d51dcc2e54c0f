// The run-time library's clock and pseudo-random generator: plain C++, no windowing.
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

// The generator's state: a linear congruential sequence modulo 2^32.
extern std::uint32_t RandSeed;

// The seed for a UTC time: the milliseconds since midnight, so it repeats every day.
std::uint32_t SeedFromTimeOfDay(const SYSTEMTIME& time);

// Seeds the generator from the current UTC time of day.
void Randomize();

// Advances the generator and returns its new state; the draw is that state divided by 2^32.
std::uint32_t NextRandomState();

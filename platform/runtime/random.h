// The run-time library's pseudo-random generator, seeded from the clock. Plain C++, no
// windowing.
#pragma once

#include "system_time.h"

#include <cstdint>

// The generator's state: a linear congruential sequence modulo 2^32.
extern std::uint32_t RandSeed;

// The seed for a UTC time: the milliseconds since midnight, so it repeats every day.
std::uint32_t SeedFromTimeOfDay(const SYSTEMTIME& time);

// Seeds the generator from the current UTC time of day.
void Randomize();

// Advances the generator and returns its new state; the draw is that state divided by 2^32.
std::uint32_t NextRandomState();

// The run-time library's pseudo-random generator.
#include "random.h"

// Draws step one global state, so equal seeds repeat the same sequence.
std::uint32_t RandSeed = 0;

std::uint32_t SeedFromTimeOfDay(const SYSTEMTIME& time)
{
    // 01:02:03.004 gives 3723004; the day's largest value, 86399999, fits easily.
    return ((time.wHour * 60u + time.wMinute) * 60u + time.wSecond) * 1000u + time.wMilliseconds;
}

void Randomize()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    RandSeed = SeedFromTimeOfDay(now);
}

std::uint32_t NextRandomState()
{
    RandSeed = RandSeed * 134775813u + 1u;
    return RandSeed;
}

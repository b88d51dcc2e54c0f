// The trainer's task number.
#include "task_number.h"

#include <algorithm>

namespace {

// 10^10 × (2^32 − 1) needs 66 bits.
__extension__ using Wide = unsigned __int128;

} // namespace

std::uint64_t TaskNumber(std::uint32_t state, int digits)
{
    constexpr int kMinDigits = 1;
    constexpr int kMaxDigits = 10;
    Wide scale = 1;
    for (int i = 0; i < std::clamp(digits, kMinDigits, kMaxDigits); ++i)
        scale *= 10;
    const Wide product = scale * state;
    // The shift divides by 2^32; the low 32 bits kept below are the remainder.
    auto number = static_cast<std::uint64_t>(product >> 32);
    const auto fraction = static_cast<std::uint32_t>(product);
    constexpr std::uint32_t half = 1u << 31;
    // An exact tie goes to the even neighbour: with one digit, state 2^30 gives 2.5 and stays 2,
    // while 3 × 2^30 gives 7.5 and becomes 8.
    if (fraction > half || (fraction == half && number % 2 == 1))
        ++number;
    return number;
}

std::string TaskNumberText(std::uint32_t state, int digits)
{
    return std::to_string(TaskNumber(state, digits));
}

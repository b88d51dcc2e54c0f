// The numbers a task draws, worked out apart from the program: the generator's state goes to
// state × 134775813 + 1 modulo 2^32 at each draw.
#pragma once

#include "core/task_number.h"

#include <QString>

#include <cstdint>

constexpr std::uint32_t StateAfter(std::uint32_t state, int draws = 1)
{
    for (int i = 0; i < draws; ++i)
        state = state * 134775813u + 1u;
    return state;
}

// The number of the next task from this state.
inline QString NextTaskNumber(std::uint32_t state, int digits)
{
    return QString::fromStdString(TaskNumberText(StateAfter(state), digits));
}

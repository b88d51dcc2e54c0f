// The trainer's task number: how a draw of the random generator becomes the number to remember.
// Plain C++: no windowing, no clock.
#pragma once

#include <cstdint>
#include <string>

// round-half-even(10^digits × state / 2^32), computed exactly. digits is taken within 1..10
// (a count outside is the nearer bound), so the number lies in 0..10^digits, fits 64 bits, and
// may have fewer digits than asked for, or one more.
std::uint64_t TaskNumber(std::uint32_t state, int digits);

// The number as it is shown: decimal digits, no sign, no leading zeros, no grouping.
std::string TaskNumberText(std::uint32_t state, int digits);

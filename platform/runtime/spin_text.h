// How a spin box reads its text and which typed characters it takes: plain C++ over UTF-16.
#pragma once

#include <optional>
#include <string_view>

// The whole number the text stands for: optional blanks, an optional sign, decimal digits
// (ASCII only), optional blanks, within the 32-bit range. Anything else is no number.
std::optional<int> ParseSpinText(std::u16string_view text);

// What reading the box gives: the number, or the minimum when the text is no number.
int SpinValueOf(std::u16string_view text, int minValue);

// Whether a typed character is taken: digits, signs, the decimal separator and control
// characters other than Enter (carriage return).
bool IsAcceptedSpinChar(char16_t typed, char16_t decimalSeparator);

// A value kept within the box's range.
int ClampSpinValue(long long value, int minValue, int maxValue);

// How a spin box reads its text and which typed characters it takes.
#include "spin_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Turns typed text into an int and filters keystrokes. The filter judges single characters, so
// "1-2" can be typed; the parser then refuses it, and SpinValueOf falls back to the minimum.
bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

std::optional<int> ParseSpinText(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    // Empty or blank text and a lone sign end here.
    if (text.empty())
        return std::nullopt;
    // Accumulate the magnitude, stopping as soon as it leaves the 32-bit range.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t magnitude = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text.
        // The limit is 2147483648, one above the int maximum, so that -2147483648 still parses.
        if (magnitude > limit)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Only an unsigned or plus-signed 2147483648 is refused here.
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

int SpinValueOf(std::u16string_view text, int minValue)
{
    return ParseSpinText(text).value_or(minValue);
}

bool IsAcceptedSpinChar(char16_t typed, char16_t decimalSeparator)
{
    if (typed == u'\r')
        return false;
    return (typed >= u'0' && typed <= u'9') || typed == u'+' || typed == u'-' ||
           typed == decimalSeparator || typed < u' ';
}

int ClampSpinValue(long long value, int minValue, int maxValue)
{
    // Clamping in long long comes before narrowing; minValue must not exceed maxValue.
    return static_cast<int>(std::clamp<long long>(value, minValue, maxValue));
}

// Fuzzes how a spin box reads its text and which typed characters it takes, against a plain
// second implementation of the same rules written here without sharing any code.
//
// An input starting with 'U' is the rest taken as UTF-16 (little-endian); any other input is
// taken byte by byte as Latin-1, so that the seeds stay readable text.
#include "platform/runtime/spin_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::u16string Decode(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    if (size > 0 && data[0] == 'U') {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        text.assign(data, data + size);
    }
    return text;
}

[[noreturn]] void Fail(const char* what, const std::u16string& text)
{
    std::fprintf(stderr, "mismatch in %s for text of %zu code units:", what, text.size());
    for (std::size_t i = 0; i < text.size() && i < 64; ++i)
        std::fprintf(stderr, " %04x", static_cast<unsigned>(text[i]));
    std::fprintf(stderr, "\n");
    std::abort();
}

// The number by the rules: blanks (space, tab) around, then an optional sign and ASCII digits,
// within the range of int. Checked character by character, then converted by from_chars.
std::optional<int> ReferenceParse(const std::u16string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && (text[first] == u' ' || text[first] == u'\t'))
        ++first;
    while (last > first && (text[last - 1] == u' ' || text[last - 1] == u'\t'))
        --last;
    std::string narrow;
    for (std::size_t i = first; i < last; ++i) {
        const char16_t c = text[i];
        const bool sign = (c == u'+' || c == u'-') && i == first;
        if (!sign && (c < u'0' || c > u'9'))
            return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    // from_chars takes a minus but no plus.
    std::string_view digits = narrow;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty() || digits == "-")
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The characters a box takes when typed, by class: ASCII digits, the two signs and the control
// characters other than carriage return; beyond ASCII only the decimal separator.
constexpr std::array<bool, 128> kAcceptedAscii = [] {
    std::array<bool, 128> accepted{};
    for (int c = 0; c < 0x20; ++c)
        accepted[c] = true;
    accepted['\r'] = false;
    for (int c = '0'; c <= '9'; ++c)
        accepted[c] = true;
    accepted['+'] = true;
    accepted['-'] = true;
    return accepted;
}();

bool ReferenceAccepts(char16_t typed, char16_t separator)
{
    if (typed == u'\r')
        return false;
    if (typed == separator)
        return true;
    return typed < kAcceptedAscii.size() && kAcceptedAscii[typed];
}

// Decimal separators of real locales, and the letter 'a' for a separator that is no sign.
constexpr char16_t kSeparators[] = {u',', u'.', u'\u066b', u'a'};
constexpr int kMinimums[] = {1, 20, INT_MIN, INT_MAX};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text = Decode(data, size);
    const std::optional<int> expected = ReferenceParse(text);
    if (ParseSpinText(text) != expected)
        Fail("ParseSpinText", text);
    for (int minValue : kMinimums) {
        if (SpinValueOf(text, minValue) != expected.value_or(minValue))
            Fail("SpinValueOf", text);
    }
    for (char16_t typed : text) {
        for (char16_t separator : kSeparators) {
            if (IsAcceptedSpinChar(typed, separator) != ReferenceAccepts(typed, separator))
                Fail("IsAcceptedSpinChar", std::u16string(1, typed));
        }
    }
    if (expected) {
        // A value read from the text, kept within a range that holds it and one that does not.
        const long long value = *expected;
        if (ClampSpinValue(value, 1, 10) != std::min(std::max(value, 1LL), 10LL) ||
            ClampSpinValue(value, INT_MIN, INT_MAX) != value)
            Fail("ClampSpinValue", text);
    }
    return 0;
}

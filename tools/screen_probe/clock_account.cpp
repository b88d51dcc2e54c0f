// Reading the clock's account from what the trainer wrote.
#include "clock_account.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// The value of `key=` in the line, up to the next space (or the line's end for the last key).
std::string Field(const std::string& line, const std::string& key, bool last = false)
{
    const auto at = line.find(' ' + key + '=');
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size() + 2;
    const auto end = last ? std::string::npos : line.find(' ', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

} // namespace

ClockAccount ParseClockAccount(const std::string& text)
{
    ClockAccount account;
    std::map<std::uint64_t, AccountedShowing> byFrame;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("tsifmig.clock: ");
        if (start == std::string::npos)
            continue;
        line = line.substr(start + 15);
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "path") {
            const auto reason = line.find(": ");
            account.profile = line.substr(5, reason == std::string::npos ? reason : reason - 5);
            continue;
        }
        if (kind != "showing" && kind != "revised")
            continue;
        AccountedShowing showing;
        words >> showing.frame;
        showing.onScreen = SteadyClock::time_point(
            std::chrono::nanoseconds(std::atoll(Field(line, "on").c_str())));
        showing.by = Field(line, "by");
        showing.askedMs = std::atof(Field(line, "asked").c_str());
        showing.expectedMs = std::atof(Field(line, "expected").c_str());
        showing.missed = Field(line, "missed", true);
        if (showing.missed == "-")
            showing.missed.clear();
        // A revision of a discarded frame knows no time on the screen: it keeps the first.
        auto& kept = byFrame[showing.frame];
        if (showing.onScreen == SteadyClock::time_point{} && kept.frame != 0)
            showing.onScreen = kept.onScreen;
        kept = showing;
    }
    for (auto& [frame, showing] : byFrame)
        account.showings.push_back(showing);
    return account;
}

// Figures of showings.
#include "showing_stats.h"

#include <algorithm>
#include <cmath>

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // Sorts its own copy, so the caller's order stays.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank, counted from one: 0.95 of 10 values is 9.5, rounded up to the tenth. The clamp
    // keeps a fraction of 0 at the first value.
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double ShowingReference(int duration, const std::optional<double>& frameMs)
{
    if (!frameMs)
        return duration;
    // With frames of 16 ms, 20 ms is 1.25 frames and gives 16; 5 ms rounds to no frames and is
    // raised to one.
    return std::max(1.0, std::round(duration / *frameMs)) * *frameMs;
}

Deviations DeviationsOf(const std::vector<std::vector<double>>& tasks, int duration,
                        const std::optional<double>& frameMs)
{
    const double reference = ShowingReference(duration, frameMs);
    Deviations result;
    // Tasks may differ in length when showings were missed; an empty one adds nothing.
    for (const auto& task : tasks)
        for (size_t i = 0; i < task.size(); ++i) {
            (i == 0 ? result.first : result.others).push_back(std::abs(task[i] - reference));
            (i == 0 ? result.firstFromD : result.othersFromD)
                .push_back(std::abs(task[i] - duration));
        }
    return result;
}

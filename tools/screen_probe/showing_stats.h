// Figures of showings measured on the screen: medians and percentiles, and how far each showing
// was from what it should have lasted.
#pragma once

#include <optional>
#include <vector>

double Median(std::vector<double> values);
// The smallest value at least that fraction of the values are no greater than.
double Percentile(std::vector<double> values, double fraction);
double Max(const std::vector<double>& values);

// What a showing of D is measured against: D, or on a screen that presents whole frames, the
// whole number of frames nearest to D, never fewer than one.
double ShowingReference(int duration, const std::optional<double>& frameMs);

// How far each showing of a task was from the reference, and from D; a task's first showing
// apart from the others, since a compositor may treat a window's first change after a pause
// differently.
struct Deviations {
    std::vector<double> first;
    std::vector<double> others;
    std::vector<double> firstFromD;
    std::vector<double> othersFromD;
};
Deviations DeviationsOf(const std::vector<std::vector<double>>& tasks, int duration,
                        const std::optional<double>& frameMs);

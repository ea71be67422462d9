#pragma once

#include <QString>

#include <optional>

// A threshold in the Monitoring Plugins' range format: "10" (alert outside
// 0..10), "10:" (below 10), "~:10" (above 10), "10:20" (outside 10..20) and
// "@10:20" (inside 10..20, ends included).
struct ThresholdRange
{
    double low = 0;
    double high = 0;
    bool lowUnbounded = false;
    bool highUnbounded = false;
    bool alertInside = false;
    QString text; // as given, for performance data

    bool alerts(double value) const;
    // Why value alerts, in words: "below 11.8", "above 10", "inside 10:20".
    QString why(double value) const;
};

// The range, or nothing with the reason in error.
std::optional<ThresholdRange> parseThresholdRange(const QString &text, QString &error);

// How a number of a station's reply is written back: as short as it reads.
QString numberText(double value);

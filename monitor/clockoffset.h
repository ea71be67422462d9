#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// How far a station's clock is from this machine's: the time its reply
// gives (an ISO 8601 time with its zone, "2026-12-16T10:00:00.250Z") minus
// the moment it was made, taken as halfway between the request that it
// answers and the reply's arrival. None, with why, where the field holds no
// such time.
struct ClockOffset
{
    std::optional<double> seconds;
    QString problem;
};
ClockOffset clockOffset(const QString &field, const QDateTime &requestSent, const QDateTime &replyCame);

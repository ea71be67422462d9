#pragma once

#include <QtGlobal>

#include <cmath>

// A check's time limit in milliseconds, from the seconds it was given.
inline qint64 limitMilliseconds(double seconds)
{
    return qint64(std::ceil(seconds * 1000.0));
}

// The time of each request of a check that may send 1 + retries of them
// within timeMs: shared evenly, at least a millisecond.
inline qint64 attemptMilliseconds(qint64 timeMs, int retries)
{
    return qMax<qint64>(1, timeMs / (1 + qMax(0, retries)));
}

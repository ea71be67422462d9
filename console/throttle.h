#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an action at most once per interval however often it is asked for:
// at once when the last run is at least the interval ago, else once when it
// will be. The window paints its list and speaks its counts so, never more
// often than a person can follow.
class Throttle
{
public:
    explicit Throttle(std::function<void()> action);

    // Asks for a run, at most interval after the last one.
    void request(std::chrono::milliseconds interval);
    // Forgets a run asked for and not yet made.
    void stop() { m_timer.stop(); }

private:
    void run();

    std::function<void()> m_action;
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
};

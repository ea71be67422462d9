/*
 * Runs an action at once or through one single-shot timer, which merges the requests made
 * meanwhile.
 */
#include "throttle.h"

#include <utility>

Throttle::Throttle(std::function<void()> action)
    : m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { run(); });
}

void Throttle::request(std::chrono::milliseconds interval)
{
    if (m_timer.isActive())
        return;
    const std::chrono::milliseconds since =
        m_sinceLast.isValid() ? std::chrono::milliseconds(m_sinceLast.elapsed()) : interval;
    if (since >= interval)
        run();
    else
        m_timer.start(interval - since);
}

void Throttle::run()
{
    // Restarted before the action, so a request made inside it already waits.
    m_sinceLast.start();
    m_action();
}

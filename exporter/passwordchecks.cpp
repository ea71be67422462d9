/*
 * Compares passwords with their hashes on a thread pool of its own, and calls done back through
 * the event loop of this object's thread. start() counts a check in and the queued call counts it
 * out, so the counters need no lock as long as start() is called from that thread.
 */
#include "passwordchecks.h"

#include "basicauth.h"

#include <QThreadPool>

PasswordChecks::PasswordChecks(QObject *parent)
    : QObject(parent)
    , m_pool(new QThreadPool(this))
{
    m_pool->setMaxThreadCount(kThreads);
    m_pool->setObjectName(QStringLiteral("peer A password checks"));
}

PasswordChecks::~PasswordChecks()
{
    // No check outlives the object its outcome is sent to.
    m_pool->waitForDone();
}

bool PasswordChecks::start(const QString &client, const QByteArray &password, const QByteArray &hash,
                           std::function<void(bool matched)> done)
{
    int &mine = m_perClient[client];
    if (mine >= kPerClient || m_underWay >= kMaxWaiting) {
        // Looking the client up added an entry of 0; it goes again, so refused clients do not pile
        // up in the map.
        if (mine == 0)
            m_perClient.remove(client);
        return false;
    }
    ++mine;
    ++m_underWay;
    m_pool->start([this, client, password, hash, done = std::move(done)]() mutable {
        const bool matched = BasicAuth::matches(password, hash);
        QMetaObject::invokeMethod(
            this,
            [this, client, matched, done = std::move(done)] {
                --m_underWay;
                if (--m_perClient[client] <= 0)
                    m_perClient.remove(client);
                done(matched);
            },
            Qt::QueuedConnection);
    });
    return true;
}

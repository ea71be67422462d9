#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QThreadPool;

// bcrypt checks of passwords, run off the event loop on a few threads of
// their own, so that no wrong password delays anyone else's request. Each
// client has at most kPerClient checks under way, and at most kMaxWaiting
// wait or run in all: beyond that a check is refused at once, and the client
// is asked to come back (HTTP 429).
class PasswordChecks : public QObject
{
    Q_OBJECT
public:
    static constexpr int kThreads = 2;
    static constexpr int kPerClient = 2;
    static constexpr int kMaxWaiting = 64;

    explicit PasswordChecks(QObject *parent = nullptr);
    ~PasswordChecks() override;

    // Checks password against hash (BasicAuth::matches) on a thread of the
    // pool, and calls done with the outcome on this object's thread. Returns
    // false, and done is never called, when client or all have as many
    // checks under way as they may.
    bool start(const QString &client, const QByteArray &password, const QByteArray &hash,
               std::function<void(bool matched)> done);
    // Checks waiting or running now.
    int underWay() const { return m_underWay; }

private:
    QThreadPool *m_pool = nullptr;
    QHash<QString, int> m_perClient;
    int m_underWay = 0;
};

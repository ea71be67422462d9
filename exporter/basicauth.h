#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// HTTP basic authentication against bcrypt hashes (the system's crypt()).
// A bcrypt check costs tens of milliseconds by design: the credentials of a
// request that passed are remembered (as a hash of them, never in the clear)
// so that a scrape of many stations checks the password once.
class BasicAuth
{
public:
    explicit BasicAuth(QHash<QString, QByteArray> users);

    bool enabled() const { return !m_users.isEmpty(); }
    // authorization: the Authorization header's value ("Basic ...").
    bool allows(const QByteArray &authorization);

private:
    static constexpr int kRemembered = 64;
    QHash<QString, QByteArray> m_users;
    QSet<QByteArray> m_passed; // SHA-256 of Authorization headers that passed
};

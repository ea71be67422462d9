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
    // What an unknown user's password is checked against: a bcrypt setting
    // of the highest cost among the users' hashes, so that an unknown user
    // is never answered sooner than a known one.
    const QByteArray &unknownUserHash() const { return m_unknownUser; }

private:
    static constexpr int kRemembered = 64;
    QHash<QString, QByteArray> m_users;
    QByteArray m_unknownUser;
    QSet<QByteArray> m_passed; // SHA-256 of Authorization headers that passed
};

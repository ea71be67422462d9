#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// HTTP basic authentication against bcrypt hashes (the system's crypt()).
// A bcrypt check costs tens of milliseconds by design, so what can be told
// at once is (verdict()): no users, a header that is no login, and
// credentials that passed or failed lately (remembered as a hash of them,
// never in the clear, a bounded number of each). The rest is a Check to run
// with matches(), on any thread, and to remember() once run.
class BasicAuth
{
public:
    enum class Verdict { Allowed, Refused, Check };
    struct Check
    {
        QByteArray key;      // SHA-256 of the Authorization header
        QByteArray password; // as given
        QByteArray hash;     // the user's, or unknownUserHash() for an unknown user
        bool knownUser = false;
    };

    explicit BasicAuth(QHash<QString, QByteArray> users);

    bool enabled() const { return !m_users.isEmpty(); }
    // authorization: the Authorization header's value ("Basic ..."). Fills
    // check when the verdict is Check.
    Verdict verdict(const QByteArray &authorization, Check &check) const;
    // What the check's bcrypt said (matches()); returns whether it passes.
    bool remember(const Check &check, bool matched);
    // Whether password matches the bcrypt hash, in a time that does not tell
    // how much of it did. Safe on any thread.
    static bool matches(const QByteArray &password, const QByteArray &hash);
    // All of the above at once, on this thread.
    bool allows(const QByteArray &authorization);

    // What an unknown user's password is checked against: a bcrypt setting
    // of the highest cost among the users' hashes, so that an unknown user
    // is never answered sooner than a known one.
    const QByteArray &unknownUserHash() const { return m_unknownUser; }

    static constexpr int kRemembered = 64;
    static constexpr int kFailuresRemembered = 1024;

private:
    QHash<QString, QByteArray> m_users;
    QByteArray m_unknownUser;
    QSet<QByteArray> m_passed; // SHA-256 of Authorization headers that passed
    QSet<QByteArray> m_failed; // and of those that failed lately
};

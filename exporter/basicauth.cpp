/*
 * Decides on a login in steps that allows() chains: verdict() settles what needs no bcrypt,
 * matches() computes the hash, and remember() files the outcome under the header's digest for
 * later calls. matches() touches no member, while verdict() and remember() share the remembered
 * sets without a lock, so their calls must not overlap.
 */
#include "basicauth.h"

#include <QCryptographicHash>

#include <crypt.h>

#include <utility>

bool BasicAuth::matches(const QByteArray &password, const QByteArray &hash)
{
    crypt_data data{};
    const char *computed = crypt_r(password.constData(), hash.constData(), &data);
    // crypt_r() reports failure as null or as a string that starts with '*'.
    if (!computed || computed[0] == '*')
        return false;
    const QByteArray result(computed);
    if (result.size() != hash.size())
        return false;
    // Gathers the differences of all bytes with no early exit, so the time does not show where the
    // first one is.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
    return difference == 0;
}

BasicAuth::BasicAuth(QHash<QString, QByteArray> users)
    : m_users(std::move(users))
{
    // "$2b$NN$": the cost is the two digits after the second dollar sign.
    int cost = 4;
    for (const QByteArray &hash : std::as_const(m_users)) {
        bool number = false;
        const int own = hash.size() > 7 ? hash.mid(4, 2).toInt(&number) : 0;
        if (number && own > cost && own <= 31)
            cost = own;
    }
    // The cost needs two digits: 5 becomes "05". This is a setting with no hash after it, so a
    // computed result is longer and matches() returns false.
    m_unknownUser = QByteArrayLiteral("$2b$") + QByteArray::number(cost).rightJustified(2, '0')
        + QByteArrayLiteral("$peerAunknownUserSaltAu");
}

BasicAuth::Verdict BasicAuth::verdict(const QByteArray &authorization, Check &check) const
{
    if (m_users.isEmpty())
        return Verdict::Allowed;
    check.key = QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
    if (m_passed.contains(check.key))
        return Verdict::Allowed;
    // The scheme's name is case-insensitive (RFC 9110, 11.1).
    if (m_failed.contains(check.key) || authorization.size() < 6
        || qstrnicmp(authorization.constData(), "basic ", 6) != 0)
        return Verdict::Refused;
    // sliced(6) relies on the length check above.
    const auto result =
        QByteArray::fromBase64Encoding(authorization.sliced(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &decoded = result.decoded;
    // The first colon divides the two, so "ann:a:b" gives user "ann" and password "a:b".
    const qsizetype colon = result ? decoded.indexOf(':') : -1;
    if (colon < 0)
        return Verdict::Refused;
    const auto found = m_users.constFind(QString::fromUtf8(decoded.first(colon)));
    check.password = decoded.sliced(colon + 1);
    check.knownUser = found != m_users.constEnd();
    // An unknown user costs a check too, never less than a known one's: the
    // time taken does not tell who exists.
    check.hash = check.knownUser ? *found : m_unknownUser;
    return Verdict::Check;
}

bool BasicAuth::remember(const Check &check, bool matched)
{
    const bool passed = matched && check.knownUser;
    QSet<QByteArray> &remembered = passed ? m_passed : m_failed;
    // A full set is emptied whole; a forgotten login only costs another bcrypt check.
    if (remembered.size() >= (passed ? kRemembered : kFailuresRemembered))
        remembered.clear();
    remembered.insert(check.key);
    return passed;
}

bool BasicAuth::allows(const QByteArray &authorization)
{
    Check check;
    switch (verdict(authorization, check)) {
    case Verdict::Allowed: return true;
    case Verdict::Refused: return false;
    case Verdict::Check: break;
    }
    return remember(check, matches(check.password, check.hash));
}

#include "basicauth.h"

#include <QCryptographicHash>

#include <crypt.h>

#include <utility>

namespace {

// Whether password matches hash, in a time that does not tell how much of it did.
bool matches(const QByteArray &password, const QByteArray &hash)
{
    crypt_data data{};
    const char *computed = crypt_r(password.constData(), hash.constData(), &data);
    if (!computed || computed[0] == '*')
        return false;
    const QByteArray result(computed);
    if (result.size() != hash.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
    return difference == 0;
}

} // namespace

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
    m_unknownUser = QByteArrayLiteral("$2b$") + QByteArray::number(cost).rightJustified(2, '0')
        + QByteArrayLiteral("$peerAunknownUserSaltAu");
}

bool BasicAuth::allows(const QByteArray &authorization)
{
    if (m_users.isEmpty())
        return true;
    const QByteArray key = QCryptographicHash::hash(authorization, QCryptographicHash::Sha256);
    if (m_passed.contains(key))
        return true;
    if (!authorization.startsWith("Basic "))
        return false;
    const auto result =
        QByteArray::fromBase64Encoding(authorization.sliced(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &decoded = result.decoded;
    const qsizetype colon = result ? decoded.indexOf(':') : -1;
    if (colon < 0)
        return false;
    const QString user = QString::fromUtf8(decoded.first(colon));
    const QByteArray password = decoded.sliced(colon + 1);
    const auto found = m_users.constFind(user);
    // An unknown user costs a check too, never less than a known one's: the
    // time taken does not tell who exists.
    const QByteArray &hash = found != m_users.constEnd() ? *found : m_unknownUser;
    if (!matches(password, hash) || found == m_users.constEnd())
        return false;
    if (m_passed.size() >= kRemembered)
        m_passed.clear();
    m_passed.insert(key);
    return true;
}

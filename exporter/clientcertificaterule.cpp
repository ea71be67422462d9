/*
 * Tests a client's certificate for presence, then for names; BoundedTcpServer drops the connection
 * on any text returned.
 */
#include "clientcertificaterule.h"

QString refusalOfClient(const WebConfig &web, const QSslCertificate &peer)
{
    const bool required = web.clientAuth == WebConfig::ClientAuth::RequireAny
        || web.clientAuth == WebConfig::ClientAuth::RequireAndVerify;
    // Under RequireAny the handshake only queries the peer, so it can end without a certificate.
    if (required && peer.isNull())
        return QStringLiteral("the client gave no certificate");
    if (web.clientAllowedSans.isEmpty())
        return {};
    // Any of its subject alternative names, of any kind, matching one exactly.
    const auto names = peer.subjectAlternativeNames();
    // A null certificate has no names, so a list refuses it even when none is required.
    for (auto name = names.cbegin(); name != names.cend(); ++name) {
        if (web.clientAllowedSans.contains(name.value()))
            return {};
    }
    return QStringLiteral("the client's certificate names none of client_allowed_sans");
}

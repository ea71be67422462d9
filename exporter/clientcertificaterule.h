#pragma once

#include "webconfig.h"

#include <QSslCertificate>
#include <QString>

// Whether a client's connection may go on once its TLS handshake is done, as
// the web configuration's client_auth_type and client_allowed_sans say:
// empty when it may, else why not. verified: the certificate was checked
// against the client CA in the handshake (RequireAndVerifyClientCert).
QString refusalOfClient(const WebConfig &web, const QSslCertificate &peer);

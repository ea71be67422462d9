#pragma once

#include <QHostAddress>
#include <QString>

// What keeps anyone who reaches the exporter's port from making it send
// requests wherever they like: the stations it may probe, or who may ask (a
// user's password, or a client certificate it verifies). TLS alone keeps
// nobody out.
struct ExporterGuard
{
    bool stationsListed = false;             // --stations lists at least one station
    bool usersRequired = false;              // the web configuration lists basic-auth users
    bool clientCertificatesRequired = false; // it requires and verifies client certificates

    bool guards() const { return stationsListed || usersRequired || clientCertificatesRequired; }
};

// Why the exporter may not listen on address with this guard, or empty when
// it may: on every address (0.0.0.0, ::) only with a guard.
QString refusalToListen(const QHostAddress &address, const ExporterGuard &guard);

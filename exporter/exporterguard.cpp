/*
 * Refuses a wildcard listening address unless at least one guard holds; the text returned tells
 * the user what to give.
 */
#include "exporterguard.h"

QString refusalToListen(const QHostAddress &address, const ExporterGuard &guard)
{
    const bool everyAddress =
        address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 || address == QHostAddress::Any;
    // A single address, even one that other machines reach, passes with no guard at all.
    if (!everyAddress || guard.guards())
        return {};
    return QStringLiteral("it would listen on every address (%1) for anyone to make it send to any address: give "
                          "--stations, the only stations it may probe, or a --web-config that lists "
                          "basic_auth_users or requires client certificates (TLS alone keeps nobody out); or "
                          "listen on one address")
        .arg(address.toString());
}

/*
 * Converts addresses between Qt's form and the system's socket structures. Outgoing ones take the
 * family of the socket, and incoming ones become a 16-byte key that holds IPv4 in its mapped form,
 * so a sender compares equal whichever family the socket has.
 */
#include "socketaddress.h"

#include <QNetworkInterface>

#include <cstring>

namespace {

// An IPv6 zone as the system numbers it: "2" or an interface name ("eth0").
quint32 interfaceIndex(const QString &zone)
{
    bool numeric = false;
    const quint32 index = zone.toUInt(&numeric);
    // An empty zone converts to 0, the index that stands for no interface.
    if (numeric || zone.isEmpty())
        return index;
    return quint32(qMax(0, QNetworkInterface::interfaceIndexFromName(zone)));
}

} // namespace

socklen_t toSocketAddress(const QHostAddress &address, quint16 port, int family, sockaddr_storage &out)
{
    // Zeroed first, so that the fields not set below, such as the flow information, go out as 0.
    out = sockaddr_storage{};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (family == AF_INET6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(out);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        const AddressKey key = addressKey(address); // IPv4 goes out IPv4-mapped
        std::memcpy(&a6.sin6_addr, key.data(), 16);
        if (!isV4)
            a6.sin6_scope_id = interfaceIndex(address.scopeId());
        return sizeof a6;
    }
    // An IPv4-mapped address counts as IPv4 here, but any other IPv6 address has no form an
    // AF_INET socket can use.
    if (family != AF_INET || !isV4)
        return 0;
    auto &a4 = reinterpret_cast<sockaddr_in &>(out);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(v4);
    return sizeof a4;
}

AddressKey addressKeyOf(const sockaddr_storage &from)
{
    AddressKey key{};
    if (from.ss_family == AF_INET6) {
        const auto &a6 = reinterpret_cast<const sockaddr_in6 &>(from);
        std::memcpy(key.data(), &a6.sin6_addr, 16);
    } else if (from.ss_family == AF_INET) {
        const auto &a4 = reinterpret_cast<const sockaddr_in &>(from);
        key[10] = 0xff;
        key[11] = 0xff;
        std::memcpy(key.data() + 12, &a4.sin_addr, 4);
    }
    return key;
}

quint32 interfaceIndexOf(const QHostAddress &address)
{
    return interfaceIndex(address.scopeId());
}

quint32 scopeIdOf(const sockaddr_storage &from)
{
    return from.ss_family == AF_INET6 ? quint32(reinterpret_cast<const sockaddr_in6 &>(from).sin6_scope_id) : 0;
}

#include "socketaddress.h"

#include "datagrambatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

socklen_t toSocketAddress(const QHostAddress &address, quint16 port, int family, sockaddr_storage &out)
{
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
            a6.sin6_scope_id = address.scopeId().toUInt();
        return sizeof a6;
    }
    if (family != AF_INET || !isV4)
        return 0;
    auto &a4 = reinterpret_cast<sockaddr_in &>(out);
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(v4);
    return sizeof a4;
}

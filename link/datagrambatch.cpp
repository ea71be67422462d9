/*
 * Converts between QHostAddress and the 16-byte AddressKey in which senders are compared. The key
 * holds no interface, so a link-local address comes back without its scope.
 */
#include "datagrambatch.h"

#include <algorithm>
#include <iterator>

AddressKey addressKey(const QHostAddress &address)
{
    AddressKey key{};
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) {
        key[10] = 0xff;
        key[11] = 0xff;
        key[12] = std::uint8_t(v4 >> 24);
        key[13] = std::uint8_t(v4 >> 16);
        key[14] = std::uint8_t(v4 >> 8);
        key[15] = std::uint8_t(v4);
        return key;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    for (int i = 0; i < 16; ++i)
        key[size_t(i)] = v6[i];
    return key;
}

QHostAddress hostAddress(const AddressKey &key)
{
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(key.begin(), key.begin() + 12, std::begin(kMappedPrefix)))
        return QHostAddress(quint32(key[12]) << 24 | quint32(key[13]) << 16 | quint32(key[14]) << 8 | key[15]);
    return QHostAddress(key.data());
}

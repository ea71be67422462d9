#pragma once

#include "datagrambatch.h"

#include <QHostAddress>

#include <cstring>

// An address that a station's replies are taken from: its address and, for a
// link-local IPv6 address given with its interface ("fe80::1%eth0"), that
// interface only. The window, the fleet and the exporter all judge a sender
// by this one rule.
struct StationSender
{
    AddressKey key{};
    quint32 scope = 0; // interface index; 0 for any interface

    bool accepts(const AddressKey &sender, quint32 senderScope) const
    {
        // Compared as 16 bytes inline: this runs for every datagram read.
        return std::memcmp(sender.data(), key.data(), sizeof key) == 0 && (scope == 0 || scope == senderScope);
    }
};

StationSender stationSender(const QHostAddress &address);

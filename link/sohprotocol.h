#pragma once

#include <QtGlobal>

// What peer A and a station say to each other: the station listens on
// kStationPort and answers to kLocalPort; the request is the ten bytes of
// kSohRequest, and a datagram that holds kSohTag anywhere is a reply.
inline constexpr quint16 kStationPort = 50000;
inline constexpr quint16 kLocalPort = 50001;
inline constexpr char kSohRequest[] = "VELKAR_SOH";
inline constexpr char kSohTag[] = "SOH";

// The station asked when no other is given: one on this machine.
inline constexpr char kDefaultStation[] = "127.0.0.1";

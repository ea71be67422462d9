#pragma once

#include <QtGlobal>

// Built-in values of the console: the station's port, our own port, the
// request and the tag that marks a reply.
inline constexpr quint16 kStationPort = 50000;
inline constexpr quint16 kLocalPort = 50001;
inline constexpr char kSohRequest[] = "VELKAR_SOH";
inline constexpr char kSohTag[] = "SOH";
inline constexpr char kDefaultStation[] = "127.0.0.1";

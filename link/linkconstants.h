#pragma once

#include <QtGlobal>

#include <chrono>

// What peer A and a station say to each other: the station listens on
// kStationPort and answers to kLocalPort; the request is the ten bytes of
// kSohRequest, and a datagram that holds kSohTag anywhere is a reply.
inline constexpr quint16 kStationPort = 50000;
inline constexpr quint16 kLocalPort = 50001;
inline constexpr char kSohRequest[] = "VELKAR_SOH";
inline constexpr char kSohTag[] = "SOH";

// The station asked when no other is given: one on this machine.
inline constexpr char kDefaultStation[] = "127.0.0.1";

// Largest payload of one UDP datagram.
inline constexpr int kMaxDatagramSize = 65536;

// Receive buffer asked of the system: room for about 100 ms of a flood of
// small datagrams, so that bursts wait in the kernel instead of being lost.
inline constexpr int kReceiveBufferRequest = 8 * 1024 * 1024;

// Datagrams read from the system in one call (one recvmmsg batch).
inline constexpr qsizetype kReceiveChunk = 64;

// Datagrams delivered per event-loop wake-up at most, so that a flood never
// freezes the event loop: the rest follow on the next wake-up.
inline constexpr int kMaxDatagramsPerWake = 1000;

// Memory that the window's receive thread may fill with rows the window has
// not yet taken (seconds of a flood of short replies): past it, the thread
// stops reading and the datagrams wait in the receive buffer.
inline constexpr qsizetype kReplyHandoffBytes = qsizetype(32) * 1024 * 1024;

// How long a request waits for its station name's lookup before it is refused.
inline constexpr std::chrono::milliseconds kLookupTimeout{5000};

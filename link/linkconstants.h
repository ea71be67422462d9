#pragma once

// Receive buffer asked of the system: room for about 100 ms of a flood of
// small datagrams, so that bursts wait in the kernel instead of being lost.
inline constexpr int kReceiveBufferRequest = 8 * 1024 * 1024;

// Largest payload of one UDP datagram.
inline constexpr int kMaxDatagramSize = 65536;

#pragma once

#include <QHostAddress>

#include <sys/socket.h>

// The system's form of an address and port, for a socket of the given family
// (AF_INET, or AF_INET6, which reaches IPv4 addresses IPv4-mapped). Returns
// its length, 0 when the address cannot be reached from that family.
socklen_t toSocketAddress(const QHostAddress &address, quint16 port, int family, sockaddr_storage &out);

#pragma once

#include "datagrambatch.h"

#include <QHostAddress>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

// The system's form of an address and port, for a socket of the given family
// (AF_INET, or AF_INET6, which reaches IPv4 addresses IPv4-mapped). Returns
// its length, 0 when the address cannot be reached from that family.
socklen_t toSocketAddress(const QHostAddress &address, quint16 port, int family, sockaddr_storage &out);

// A sender's address as the endpoint compares it (IPv4 IPv4-mapped), and the
// interface index of a link-local IPv6 sender (0 for any other).
AddressKey addressKeyOf(const sockaddr_storage &from);
quint32 scopeIdOf(const sockaddr_storage &from);
// The interface index of an address's zone ("fe80::1%eth0", "fe80::1%2"); 0 for none.
quint32 interfaceIndexOf(const QHostAddress &address);

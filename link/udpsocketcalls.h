#pragma once

#include "datagrambatch.h"
#include "datagramsocket.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

// A UDP socket of the system's own: a descriptor on POSIX, a Winsock SOCKET
// on Windows. The calls below are the same on both.
struct UdpSocketHandle
{
    qintptr descriptor = -1;
    int family = 0; // AF_INET6 taking IPv4 too, or AF_INET where IPv6 is missing
    quint16 port = 0;

    bool isOpen() const { return descriptor != -1; }
};

// Opens a non-blocking socket on all local addresses and binds it
// exclusively: no other socket may share or take over the port. It asks for
// a large receive buffer, and reading is not stopped by the system's report
// of an earlier request that found no one listening.
UdpSocketHandle openUdpSocket(quint16 port, BindError &error);
void closeUdpSocket(UdpSocketHandle &socket);

// Receive buffer size that the system granted, in bytes.
int udpReceiveBufferSize(const UdpSocketHandle &socket);

// Sends one datagram. Returns an error text, empty on success.
QString sendUdpDatagram(const UdpSocketHandle &socket, QByteArrayView data, const QHostAddress &to, quint16 port);

// Reads the next waiting datagram into buffer, which holds kMaxDatagramSize
// bytes. Returns its size, or -1 when none waits.
qsizetype receiveUdpDatagram(const UdpSocketHandle &socket, char *buffer, AddressKey &sender, quint32 &scope);

// Waits up to milliseconds for a datagram to read; true when one waits. On
// a failure it waits the whole time, so that a caller's loop never spins.
bool waitUdpReadable(const UdpSocketHandle &socket, int milliseconds);

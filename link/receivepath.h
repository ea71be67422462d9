#pragma once

#include "datagramsocket.h"

#include <QList>
#include <QString>

// How datagrams are read: Recvmmsg drains many per system call (Linux only);
// Portable reads one per call, the same code on every platform.
enum class ReceivePath { Recvmmsg, Portable };

// The paths this platform has, the fastest first.
QList<ReceivePath> availableReceivePaths();
// The fastest path, unless PEERA_RECEIVE_PATH=portable asks for the portable one.
ReceivePath defaultReceivePath();
QString receivePathName(ReceivePath path);
DatagramSocket *createDatagramSocket(ReceivePath path, QObject *parent);

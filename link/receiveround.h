#pragma once

#include "datagramsocket.h"
#include "linkconstants.h"

// One bounded round of reads, for every reader of a socket: up to maxCount
// datagrams, kReceiveChunk at a time, take(batch) called after each read.
// It stops when the socket has no more (a read found none, or fewer than it
// asked for), when take returns false, or at maxCount, so that a flood
// still lets the reader do its other work. Returns whether datagrams may be
// left: false only when the socket had no more.
template <typename Take>
bool readRound(DatagramSocket &socket, DatagramBatch &batch, qsizetype maxCount, Take &&take)
{
    qsizetype read = 0;
    while (read < maxCount) {
        const qsizetype asked = qMin(kReceiveChunk, maxCount - read);
        const qsizetype n = socket.receive(batch, asked);
        if (n == 0)
            return false;
        read += n;
        if (!take(static_cast<const DatagramBatch &>(batch)))
            return true;
        if (n < asked) // it had no more just then
            return false;
    }
    return true;
}

#pragma once

#include "portabledatagramsocket.h"

#include <memory>

// The portable socket with a batched receive: recvmmsg reads up to 64
// datagrams per system call into buffers kept for the life of the socket.
class LinuxDatagramSocket : public PortableDatagramSocket
{
    Q_OBJECT
public:
    explicit LinuxDatagramSocket(QObject *parent = nullptr);
    ~LinuxDatagramSocket() override;

    qsizetype receive(DatagramBatch &batch, qsizetype maxCount) override;

private:
    struct Buffers;

    std::unique_ptr<Buffers> m_buffers;
};

#pragma once

#include "datagrambatch.h"

#include <QList>
#include <QObject>
#include <QString>

// Why a bind failed: the system's reason, and whether another socket holds
// the port. An empty text is success.
struct BindError
{
    QString text;
    bool portInUse = false;
    // Where the port is in use: which peer A holds it and why it could not
    // be asked through, as a sentence; empty when that is not known.
    QString heldBy;

    bool failed() const { return !text.isEmpty(); }
};

// The command that shows which program holds a local UDP port on this
// system, for a message: ss on Linux, netstat on Windows.
QString portHolderCommand(quint16 port);

// A bound UDP socket as the endpoint sees it. readyRead() is raised while
// datagrams wait, and again after receive() as long as some are left, so a
// caller may read a bounded number per wake-up without being forgotten.
class DatagramSocket : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Binds all local addresses (IPv4 and IPv6) exclusively.
    virtual BindError bind(quint16 port) = 0;
    virtual bool isBound() const = 0;
    virtual quint16 localPort() const = 0;
    // Receive buffer size that the system granted, in bytes.
    virtual int receiveBufferSize() const = 0;
    // Datagrams the system dropped because the receive buffer was full, since
    // the socket was bound; -1 where the system does not tell.
    virtual qint64 systemDropCount() const = 0;
    virtual void close() = 0;

    // Sends one datagram. Returns an error text, empty on success.
    virtual QString send(QByteArrayView data, const QHostAddress &to, quint16 port) = 0;

    // Replaces the batch with up to maxCount waiting datagrams; returns how
    // many were read, 0 when none waits.
    virtual qsizetype receive(DatagramBatch &batch, qsizetype maxCount) = 0;

    // For a reader on a thread of its own: waits up to milliseconds for a
    // datagram; true when one waits. readyRead() can be turned off, so that
    // the socket's own thread is not woken for datagrams it does not read.
    virtual bool waitForDatagrams(int milliseconds) = 0;
    virtual void setReadNotification(bool enabled) = 0;

signals:
    void readyRead();
};

#pragma once

#include "sohrecord.h"

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

// One simulated station: listens on its own address and answers each SOH
// request from there with records, or stays silent.
class SimulatedStation : public QObject
{
    Q_OBJECT
public:
    struct Behaviour
    {
        qint64 replies = 1; // records per request
        bool silent = false;
        bool logRequests = false; // print each request answered
        qint64 clockAheadMs = 0;  // how far the station's clock is ahead of the machine's
    };

    SimulatedStation(const SohRecord &record, Behaviour behaviour, QObject *parent = nullptr);

    // Empty on success, else the reason.
    QString listen(const QHostAddress &address, quint16 port);
    quint16 localPort() const { return m_socket.localPort(); }

private:
    void answer();

    QUdpSocket m_socket;
    SohRecord m_record;
    Behaviour m_behaviour;
};

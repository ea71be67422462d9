#pragma once

#include "datagramsocket.h"
#include "portshareframes.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLocalServer;
class QLocalSocket;

// Who shares a UDP port on this machine: stations answer to the port a
// request came from, so only one process can hear them, and the others ask
// through it.
enum class PortSharing {
    None,       // this process alone, or not at all (the port in use is an error)
    Serve,      // holding the port, it also asks for this user's other peer A processes
    ServeOrAsk, // as Serve; and where another holds the port, asks through it
};

// The system's socket (inner), shared as PortSharing says. While it holds
// the port it listens on a local socket of this user's (portShareName()):
// each datagram another process asks it to send goes from the port, and each
// datagram that then comes from that address is handed to that process, as
// well as read here as usual. Where another process holds the port, it asks
// through that one: its datagrams go out from the port, and the datagrams of
// the addresses it sent to come back, so that the endpoint above works as
// though it held the port. Each end checks that the other runs as this user.
//
// Closed while others ask through it, it goes on serving them, and
// newcomers too until refuseNewcomers() (servesOthers()), until they have
// gone, and then says so (othersServed()).
// If the holder it asks through ends, it takes the port itself, or asks
// through the next holder; until one of them can be had, its datagrams wait
// (a bounded number), and go out once it can.
class SharedPortSocket : public DatagramSocket
{
    Q_OBJECT
public:
    explicit SharedPortSocket(DatagramSocket *inner, QObject *parent = nullptr);
    ~SharedPortSocket() override;

    void setSharing(PortSharing sharing) { m_sharing = sharing; }
    bool asksThroughHolder() const { return m_mode == Mode::Asker; }
    bool servesOthers() const { return m_mode == Mode::Lingering; }
    // Closed and serving others: takes no newcomer from now on (they wait
    // for the port), and ends once those it serves have gone.
    void refuseNewcomers();
    // Processes that ask through this one now.
    qsizetype askerCount() const { return qsizetype(m_askers.size()); }

    BindError bind(quint16 port) override;
    bool isBound() const override;
    quint16 localPort() const override;
    int receiveBufferSize() const override;
    qint64 systemDropCount() const override;
    void close() override;
    QString send(QByteArrayView data, const QHostAddress &to, quint16 port) override;
    qsizetype receive(DatagramBatch &batch, qsizetype maxCount) override;
    bool waitForDatagrams(int milliseconds) override;
    void setReadNotification(bool enabled) override;

signals:
    // The last process it served after close() has gone.
    void othersServed();

private:
    enum class Mode { Closed, Holder, Asker, Lingering, Waiting };
    struct Waiting
    {
        QByteArray data;
        QHostAddress to;
        quint16 port = 0;
    };
    struct Asker
    {
        QLocalSocket *socket = nullptr;
        PortShareFrames::Reader reader;
        std::set<AddressKey> asked; // the addresses it sent to
    };

    void serve(quint16 port);
    bool askThroughHolder(quint16 port);
    bool takeOverFromHolder();
    void acceptAskers();
    void takeConnectedAskers();
    void readFromAsker(QLocalSocket *socket);
    void dropAsker(QLocalSocket *socket);
    void handOn(const DatagramBatch &batch);
    void innerReadyRead();
    void readFromHolder();
    void holderGone();
    void stopServing();
    void finishServing();
    void retryPort();

    DatagramSocket *m_inner = nullptr;
    PortSharing m_sharing = PortSharing::None;
    Mode m_mode = Mode::Closed;
    quint16 m_port = 0;
    // While it holds the port.
    QLocalServer *m_server = nullptr;
    std::vector<std::unique_ptr<Asker>> m_askers;
    DatagramBatch m_lingering;
    // While it asks through another.
    QLocalSocket *m_holder = nullptr;
    PortShareFrames::Reader m_fromHolder;
    std::deque<PortShareFrames::Frame> m_inbox;
    std::optional<QString> m_sendResult;
    bool m_sending = false;
    QByteArray m_received;
    // While the port can be had neither way.
    std::deque<Waiting> m_waiting;
    QTimer *m_retry = nullptr;
    qint64 m_holderDrops = 0;
    qint64 m_holderDropsAtStart = -2; // -2: none known yet
};

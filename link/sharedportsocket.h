#pragma once

#include "datagramsocket.h"
#include "portshareframes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

// How one process shares the port.
struct PortShare
{
    PortSharing sharing = PortSharing::None;
    // Other users whose peer A may ask through this one, and through whose
    // peer A this one may ask (names or numbers): both ends name each other.
    QStringList sharedWith;
    // It asks for as long as it runs (the window, the exporter), not until a
    // time limit of its own.
    bool longLived = false;
};

// The system's socket (inner), shared as PortSharing says. While it holds
// the port it listens on a local socket (portShareName()): each datagram
// another process asks it to send goes from the port, and each datagram that
// then comes from that address (or from an address the other watches) is
// handed to that process, as well as read here as usual. Where another
// process holds the port, it asks through that one: its datagrams go out from
// the port, and the datagrams of the addresses it sent to or watches come
// back, so that the endpoint above works as though it held the port. Each end
// checks which user runs the other: this user, or one named in
// PortShare::sharedWith (both ends must name each other).
//
// Closed while others ask through it, it goes on serving them, and
// newcomers too until refuseNewcomers() (servesOthers()), until they have
// gone, and then says so (othersServed()). Those that ask for good (the
// window, the exporter: PortShare::longLived) do not keep it: once only they are
// left and have sent nothing for kHandOverQuietMs, it closes the port and
// lets them go, and one of them takes the port over.
// If the holder it asks through ends, it takes the port itself, or asks
// through the next holder; until one of them can be had, its datagrams wait
// (a bounded number), and go out once it can.
//
// receive() and waitForDatagrams() may be called on one reader thread of
// the owner's (ReplyReader) while the port is open; all else on the owner's
// thread.
class SharedPortSocket : public DatagramSocket
{
    Q_OBJECT
public:
    explicit SharedPortSocket(DatagramSocket *inner, QObject *parent = nullptr);
    ~SharedPortSocket() override;

    void setSharing(const PortShare &share)
    {
        m_sharing = share.sharing;
        m_sharedWith = share.sharedWith;
        m_longLived = share.longLived;
    }
    // Addresses whose datagrams it takes although it has sent them nothing.
    void watch(const std::vector<AddressKey> &addresses);
    bool asksThroughHolder() const { return m_mode == Mode::Asker; }
    bool servesOthers() const { return m_mode == Mode::Lingering; }
    // Closed and serving others: takes no newcomer from now on (they wait
    // for the port), and ends once those it serves have gone.
    void refuseNewcomers();
    // Processes that ask through this one now.
    qsizetype askerCount() const { return qsizetype(m_askers.size()); }

    static constexpr int kHandOverQuietMs = 500;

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
        quint64 id = 0;
        QLocalSocket *socket = nullptr;
        PortShareFrames::Reader reader;
        bool longLived = false;
        qint64 lastSendMs = 0;
    };
    // Which addresses each asker takes: read by the reader thread too.
    struct Route
    {
        quint64 asker = 0;
        std::set<AddressKey> asked;   // the addresses it sent to
        std::set<AddressKey> watched; // the last it asked to watch
        QByteArray outgoing;          // frames not yet written
    };

    void setMode(Mode mode);
    void serve(quint16 port);
    bool isGranted(std::optional<uint> uid) const;
    bool askThroughHolder(quint16 port);
    bool connectToHolder(const QString &name, uint uid);
    QString describeHolder(quint16 port) const;
    bool takeOverFromHolder();
    void acceptAskers();
    void takeConnectedAskers();
    void readFromAsker(QLocalSocket *socket);
    void dropAsker(QLocalSocket *socket);
    bool forgetAsker(QLocalSocket *socket);
    Asker *askerOf(QLocalSocket *socket);
    void handOn(const DatagramBatch &batch);
    void writeHandedOn();
    void innerReadyRead();
    void readFromHolder();
    void holderGone();
    void stopServing();
    void finishServing();
    void finishIfOnlyLongLived();
    void retryPort();
    void bindInner(BindError &error);

    DatagramSocket *m_inner = nullptr;
    PortSharing m_sharing = PortSharing::None;
    QStringList m_sharedWith;
    bool m_longLived = false;
    std::atomic<Mode> m_mode{Mode::Closed};
    std::atomic<bool> m_notify{true};
    quint16 m_port = 0;
    QElapsedTimer m_clock;
    // While it holds the port.
    QLocalServer *m_server = nullptr;
    std::vector<std::unique_ptr<Asker>> m_askers;
    quint64 m_nextAsker = 1;
    DatagramBatch m_lingering;
    QTimer *m_handOver = nullptr;
    // Guards m_routes, m_writePosted, m_inbox: the reader thread's too.
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Route> m_routes;
    std::atomic<bool> m_routing{false};
    bool m_writePosted = false;
    // While it asks through another.
    QLocalSocket *m_holder = nullptr;
    PortShareFrames::Reader m_fromHolder;
    std::deque<PortShareFrames::Frame> m_inbox;
    // Whether m_inbox holds any, set under m_lock: the holder's reads look
    // without taking the lock.
    std::atomic<bool> m_inboxHolds{false};
    std::vector<AddressKey> m_watched;
    std::optional<QString> m_sendResult;
    bool m_sending = false;
    QByteArray m_received; // the receiving thread's
    // While the port can be had neither way.
    std::deque<Waiting> m_waiting;
    QTimer *m_retry = nullptr;
    std::atomic<qint64> m_holderDrops{0};
    std::atomic<qint64> m_holderDropsAtStart{-2}; // -2: none known yet
};

#include "sharedportsocket.h"

#include "localpeer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkInterface>

namespace {

// How long a connection to the holder may take, and its answer to a send.
constexpr int kHolderWaitMs = 2000;
// How often the port, or the next holder, is tried while neither can be had.
constexpr int kRetryMs = 20;
// Datagrams kept meanwhile.
constexpr size_t kMaxWaiting = 4096;

quint32 scopeOf(const QHostAddress &address)
{
    const QString scope = address.scopeId();
    if (scope.isEmpty())
        return 0;
    bool number = false;
    const uint index = scope.toUInt(&number);
    return number ? index : quint32(QNetworkInterface::interfaceIndexFromName(scope));
}

} // namespace

SharedPortSocket::SharedPortSocket(DatagramSocket *inner, QObject *parent)
    : DatagramSocket(parent)
    , m_inner(inner)
{
    m_inner->setParent(this);
    connect(m_inner, &DatagramSocket::readyRead, this, &SharedPortSocket::innerReadyRead);
    m_retry = new QTimer(this);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &SharedPortSocket::retryPort);
}

SharedPortSocket::~SharedPortSocket()
{
    // Nothing more is emitted to an owner being taken down.
    disconnect(this, nullptr, nullptr, nullptr);
    for (const auto &asker : m_askers)
        disconnect(asker->socket, nullptr, this, nullptr);
    if (m_holder)
        disconnect(m_holder, nullptr, this, nullptr);
}

BindError SharedPortSocket::bind(quint16 port)
{
    close();
    m_port = port;
    BindError error = m_inner->bind(port);
    if (!error.failed()) {
        if (m_sharing != PortSharing::None && port != 0)
            serve(port);
        m_mode = Mode::Holder;
        return error;
    }
    if (error.portInUse && m_sharing == PortSharing::ServeOrAsk && port != 0 && askThroughHolder(port))
        return {};
    return error;
}

void SharedPortSocket::serve(quint16 port)
{
    const QString name = portShareName(port);
    if (name.isEmpty())
        return;
    m_server = new QLocalServer(this);
    if (portShareNameIsAbstract()) {
        m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    } else {
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // A name left by a holder that was killed is stale: this process
        // holds the port now, and the folder is this user's alone.
        QLocalServer::removeServer(name);
    }
    if (!m_server->listen(name)) {
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SharedPortSocket::acceptAskers);
}

bool SharedPortSocket::askThroughHolder(quint16 port)
{
    const QString name = portShareName(port);
    if (name.isEmpty())
        return false;
    auto *holder = new QLocalSocket(this);
    if (portShareNameIsAbstract())
        holder->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    holder->connectToServer(name);
    if (!holder->waitForConnected(kHolderWaitMs) || !runsAsThisUser(holder->socketDescriptor())) {
        holder->abort();
        delete holder;
        return false;
    }
    m_holder = holder;
    m_fromHolder = PortShareFrames::Reader();
    m_inbox.clear();
    m_holderDropsAtStart = -2;
    connect(m_holder, &QLocalSocket::readyRead, this, &SharedPortSocket::readFromHolder);
    connect(m_holder, &QLocalSocket::disconnected, this, &SharedPortSocket::holderGone, Qt::QueuedConnection);
    m_mode = Mode::Asker;
    return true;
}

void SharedPortSocket::takeConnectedAskers()
{
    // Those the system has connected but the server not yet taken in too:
    // they would be cut off when the server closes.
    bool timedOut = false;
    while (m_server && m_server->waitForNewConnection(0, &timedOut) && !timedOut)
        acceptAskers();
    acceptAskers();
}

void SharedPortSocket::acceptAskers()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        // Its own, not the server's: the server goes at close(), those it serves stay.
        socket->setParent(this);
        if (!runsAsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto asker = std::make_unique<Asker>();
        asker->socket = socket;
        m_askers.push_back(std::move(asker));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFromAsker(socket); });
        connect(
            socket, &QLocalSocket::disconnected, this, [this, socket] { dropAsker(socket); }, Qt::QueuedConnection);
        readFromAsker(socket);
    }
}

void SharedPortSocket::readFromAsker(QLocalSocket *socket)
{
    const auto found =
        std::find_if(m_askers.begin(), m_askers.end(), [socket](const auto &asker) { return asker->socket == socket; });
    if (found == m_askers.end())
        return;
    Asker &asker = **found;
    asker.reader.append(socket->readAll());
    while (const auto frame = asker.reader.next()) {
        if (frame->kind != PortShareFrames::Kind::Send)
            continue;
        QHostAddress to = hostAddress(frame->address);
        if (frame->scope != 0)
            to.setScopeId(QString::number(frame->scope));
        asker.asked.insert(frame->address);
        const QString error =
            m_inner->isBound() ? m_inner->send(frame->data, to, frame->port) : QStringLiteral("the port was closed");
        socket->write(PortShareFrames::sendResult(m_inner->systemDropCount(), error));
    }
    if (asker.reader.failed())
        socket->abort();
}

void SharedPortSocket::dropAsker(QLocalSocket *socket)
{
    const auto found =
        std::find_if(m_askers.begin(), m_askers.end(), [socket](const auto &asker) { return asker->socket == socket; });
    if (found == m_askers.end())
        return;
    socket->deleteLater();
    m_askers.erase(found);
    if (m_askers.empty() && m_mode == Mode::Lingering)
        takeConnectedAskers();
    if (m_askers.empty() && m_mode == Mode::Lingering)
        finishServing();
}

void SharedPortSocket::finishServing()
{
    stopServing();
    m_inner->close();
    m_mode = Mode::Closed;
    emit othersServed();
}

void SharedPortSocket::refuseNewcomers()
{
    if (m_mode != Mode::Lingering)
        return;
    takeConnectedAskers(); // those that have connected already are served
    stopServing();
    if (m_askers.empty())
        finishServing();
}

void SharedPortSocket::handOn(const DatagramBatch &batch)
{
    for (qsizetype i = 0; i < batch.count(); ++i) {
        for (const auto &asker : m_askers) {
            if (asker->asked.count(batch.sender(i)))
                asker->socket->write(PortShareFrames::datagram(m_inner->systemDropCount(), batch.sender(i),
                                                               batch.scope(i), batch.data(i)));
        }
    }
}

void SharedPortSocket::innerReadyRead()
{
    if (m_mode != Mode::Lingering) {
        emit readyRead();
        return;
    }
    // Closed for its owner, it still reads for the processes it serves.
    while (m_mode == Mode::Lingering && m_inner->receive(m_lingering, 64) > 0)
        handOn(m_lingering);
}

qsizetype SharedPortSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    if (m_mode == Mode::Holder) {
        const qsizetype read = m_inner->receive(batch, maxCount);
        if (!m_askers.empty() && read > 0)
            handOn(batch);
        return read;
    }
    batch.clear();
    if (m_mode != Mode::Asker)
        return 0;
    m_received.clear();
    qsizetype read = 0;
    while (read < maxCount && !m_inbox.empty()) {
        const PortShareFrames::Frame &frame = m_inbox.front();
        batch.add(m_received.size(), frame.data.size(), frame.address, frame.scope);
        m_received.append(frame.data);
        m_inbox.pop_front();
        ++read;
    }
    batch.setBuffer(m_received.constData());
    if (!m_inbox.empty())
        QMetaObject::invokeMethod(this, &DatagramSocket::readyRead, Qt::QueuedConnection);
    return read;
}

void SharedPortSocket::readFromHolder()
{
    if (!m_holder)
        return;
    m_fromHolder.append(m_holder->readAll());
    bool datagrams = false;
    while (auto frame = m_fromHolder.next()) {
        m_holderDrops = frame->drops;
        if (m_holderDropsAtStart == -2)
            m_holderDropsAtStart = frame->drops;
        if (frame->kind == PortShareFrames::Kind::SendResult) {
            m_sendResult = QString::fromUtf8(frame->data);
        } else if (frame->kind == PortShareFrames::Kind::Datagram) {
            m_inbox.push_back(std::move(*frame));
            datagrams = true;
        }
    }
    if (m_fromHolder.failed()) {
        m_holder->abort();
        return;
    }
    // Never from inside a send: the endpoint above reads once it has returned.
    if (datagrams && !m_sending)
        emit readyRead();
    else if (datagrams)
        QMetaObject::invokeMethod(this, &DatagramSocket::readyRead, Qt::QueuedConnection);
}

void SharedPortSocket::holderGone()
{
    if (m_mode != Mode::Asker)
        return;
    takeOverFromHolder();
}

bool SharedPortSocket::takeOverFromHolder()
{
    if (m_holder) {
        disconnect(m_holder, nullptr, this, nullptr);
        m_holder->deleteLater();
        m_holder = nullptr;
    }
    m_mode = Mode::Closed;
    // The port, now that its holder has gone; else the next holder's service.
    const BindError error = m_inner->bind(m_port);
    if (!error.failed()) {
        serve(m_port);
        m_mode = Mode::Holder;
    } else if (!error.portInUse || !askThroughHolder(m_port)) {
        // The holder is on its way out, or another is taking its place.
        m_mode = Mode::Waiting;
        m_retry->start();
        return false;
    }
    m_retry->stop();
    // What waited goes now, in its order.
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    for (const Waiting &datagram : waiting)
        send(datagram.data, datagram.to, datagram.port);
    return true;
}

void SharedPortSocket::retryPort()
{
    if (m_mode == Mode::Waiting)
        takeOverFromHolder();
    else
        m_retry->stop();
}

QString SharedPortSocket::send(QByteArrayView data, const QHostAddress &to, quint16 port)
{
    // A holder that has ended is taken over at once, and the request goes
    // through the next one if another took the port first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_mode == Mode::Asker && m_holder->state() != QLocalSocket::ConnectedState)
            takeOverFromHolder();
        if (m_mode == Mode::Holder)
            return m_inner->send(data, to, port);
        if (m_mode == Mode::Waiting) {
            if (m_waiting.size() >= kMaxWaiting)
                return QStringLiteral("UDP port %1 could not be had since the peer A that held it ended").arg(m_port);
            m_waiting.push_back(Waiting{data.toByteArray(), to, port});
            return {};
        }
        if (m_mode != Mode::Asker)
            return QStringLiteral("UDP port %1 is not open").arg(m_port);
        m_sendResult.reset();
        m_sending = true;
        m_holder->write(PortShareFrames::send(data, addressKey(to), scopeOf(to), port));
        m_holder->flush();
        while (!m_sendResult && m_holder->state() == QLocalSocket::ConnectedState
               && m_holder->waitForReadyRead(kHolderWaitMs)) { }
        m_sending = false;
        if (m_sendResult)
            return *m_sendResult;
        if (m_holder->state() == QLocalSocket::ConnectedState)
            break; // connected, and silent
    }
    return QStringLiteral("the peer A that holds UDP port %1 did not send the request").arg(m_port);
}

bool SharedPortSocket::isBound() const
{
    switch (m_mode) {
    case Mode::Holder: return m_inner->isBound();
    case Mode::Asker: return m_holder != nullptr;
    case Mode::Waiting: return true;
    case Mode::Closed:
    case Mode::Lingering: break;
    }
    return false;
}

quint16 SharedPortSocket::localPort() const
{
    switch (m_mode) {
    case Mode::Holder: return m_inner->localPort();
    case Mode::Asker:
    case Mode::Waiting: return m_port;
    case Mode::Closed:
    case Mode::Lingering: break;
    }
    return 0;
}

int SharedPortSocket::receiveBufferSize() const
{
    return m_mode == Mode::Holder ? m_inner->receiveBufferSize() : 0;
}

qint64 SharedPortSocket::systemDropCount() const
{
    if (m_mode == Mode::Waiting)
        return 0;
    if (m_mode != Mode::Asker)
        return m_inner->systemDropCount();
    if (m_holderDrops < 0)
        return -1;
    // Counted from the first the holder told of.
    return m_holderDropsAtStart < 0 ? 0 : m_holderDrops - m_holderDropsAtStart;
}

void SharedPortSocket::stopServing()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void SharedPortSocket::close()
{
    switch (m_mode) {
    case Mode::Holder:
        // Those it serves are answered or time out first; newcomers are still
        // taken until refuseNewcomers().
        takeConnectedAskers();
        if (!m_askers.empty()) {
            m_mode = Mode::Lingering;
            return;
        }
        stopServing();
        m_inner->close();
        break;
    case Mode::Asker:
        if (m_holder) {
            disconnect(m_holder, nullptr, this, nullptr);
            m_holder->abort();
            m_holder->deleteLater();
            m_holder = nullptr;
        }
        m_inbox.clear();
        break;
    case Mode::Waiting:
        m_retry->stop();
        m_waiting.clear();
        break;
    case Mode::Lingering:
    case Mode::Closed: return;
    }
    m_mode = Mode::Closed;
}

bool SharedPortSocket::waitForDatagrams(int milliseconds)
{
    if (m_mode == Mode::Waiting)
        return false;
    if (m_mode != Mode::Asker)
        return m_inner->waitForDatagrams(milliseconds);
    if (m_inbox.empty() && m_holder)
        m_holder->waitForReadyRead(milliseconds);
    return !m_inbox.empty();
}

void SharedPortSocket::setReadNotification(bool enabled)
{
    m_inner->setReadNotification(enabled);
}

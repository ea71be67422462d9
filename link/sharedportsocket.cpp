/*
 * Lets several processes use one UDP port: the one that binds it serves the others over a local
 * socket, and they send and receive through it. bind() ends as Holder or, when the port is in use,
 * as Asker; an Asker whose holder ends becomes Holder, joins the next one, or queues its sends as
 * Waiting. A Holder closed while it has askers stays on as Lingering until they are done.
 * Datagrams for askers gather in m_routes on the receiving thread and are written on the owner's;
 * an Asker's own arrive in m_inbox. m_lock guards both.
 */
#include "sharedportsocket.h"

#include "localpeer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkInterface>
#include <QThread>

#include <algorithm>

namespace {

// How long a connection to the holder may take, and its answer to a send.
constexpr int kHolderWaitMs = 2000;
// How often the port, or the next holder, is tried while neither can be had.
constexpr int kRetryMs = 20;
// Datagrams kept meanwhile.
constexpr size_t kMaxWaiting = 4096;
// What an asker may leave unread before the holder lets it go.
constexpr qint64 kMaxUnreadBytes = qint64(32) * 1024 * 1024;

// The scope as an index: "3" gives 3, a name such as "eth0" is looked up among the interfaces, and
// no scope or an unknown name gives 0.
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
    m_clock.start();
    m_inner->setParent(this);
    connect(m_inner, &DatagramSocket::readyRead, this, &SharedPortSocket::innerReadyRead);
    m_retry = new QTimer(this);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &SharedPortSocket::retryPort);
    m_handOver = new QTimer(this);
    m_handOver->setSingleShot(true);
    // Single shot, started with what is left of the quiet time, so that the check runs again just
    // when that time can be over.
    connect(m_handOver, &QTimer::timeout, this, &SharedPortSocket::finishIfOnlyLongLived);
}

SharedPortSocket::~SharedPortSocket()
{
    // Nothing more is emitted to an owner being taken down.
    disconnect(this, nullptr, nullptr, nullptr);
    // The askers' sockets are children, deleted only after the members are gone: a disconnected
    // signal from one must not reach this object then.
    for (const auto &asker : m_askers)
        disconnect(asker->socket, nullptr, this, nullptr);
    if (m_holder)
        disconnect(m_holder, nullptr, this, nullptr);
}

// The mode is stored under the lock although it is atomic: a thread in waitForDatagrams() could
// otherwise test its condition, miss the change and sleep through the wake. The wake ends a wait
// that was begun under another mode.
void SharedPortSocket::setMode(Mode mode)
{
    {
        const std::lock_guard lock(m_lock);
        m_mode.store(mode, std::memory_order_release);
    }
    m_arrived.notify_all();
}

// Applies m_notify anew on success, since a close() that lingers turns the inner socket's
// notification on whatever the owner chose.
void SharedPortSocket::bindInner(BindError &error)
{
    error = m_inner->bind(m_port);
    if (!error.failed())
        m_inner->setReadNotification(m_notify.load());
}

// Tries the port itself first and asks a holder only when the port is in use, not after another
// failure. Port 0 lets the system choose a number, so there is none to share under, and it is
// neither served nor asked for. An error that has not failed means the port can be used, directly
// or through a holder.
BindError SharedPortSocket::bind(quint16 port)
{
    close();
    m_port = port;
    BindError error;
    bindInner(error);
    if (!error.failed()) {
        if (m_sharing != PortSharing::None && port != 0)
            serve(port);
        setMode(Mode::Holder);
        return error;
    }
    if (error.portInUse && m_sharing == PortSharing::ServeOrAsk && port != 0 && askThroughHolder(port))
        return {};
    // Only for the message: sharing was wanted but did not come about, so the error tells who
    // holds the port where that can be found out.
    if (error.portInUse && m_sharing != PortSharing::None && port != 0)
        error.heldBy = describeHolder(port);
    return error;
}

// A failure here is not reported: the port stays bound and works for this process, with no server
// for others to connect to.
void SharedPortSocket::serve(quint16 port)
{
    const QString name = portShareName(port, thisUserId());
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

bool SharedPortSocket::isGranted(std::optional<uint> uid) const
{
    // Must come before the names: userIdOf() may find no user and give an empty value, and two
    // empty optionals compare equal, so an unidentified peer would match an unknown name.
    if (!uid)
        return false;
    if (*uid == thisUserId())
        return true;
    return std::any_of(m_sharedWith.begin(), m_sharedWith.end(),
                       [&](const QString &user) { return userIdOf(user) == uid; });
}

// Stops at the first holder that takes this process in. A user is listed once, so that no holder
// is waited for twice: with this user and one other in m_sharedWith, two names are tried, not
// three.
bool SharedPortSocket::askThroughHolder(quint16 port)
{
    // This user's holder first, then those of the users it shares with.
    QList<uint> users{thisUserId()};
    for (const QString &user : std::as_const(m_sharedWith)) {
        if (const auto uid = userIdOf(user); uid && !users.contains(*uid))
            users.append(*uid);
    }
    for (const uint uid : std::as_const(users)) {
        const QString name = portShareName(port, uid);
        if (!name.isEmpty() && connectToHolder(name, uid))
            return true;
    }
    return false;
}

// Blocks the calling thread, up to kHolderWaitMs for the connection and as long again for each
// wait on the welcome. m_holder and the mode are set only after the welcome, so a failed try
// leaves both as they were.
bool SharedPortSocket::connectToHolder(const QString &name, uint uid)
{
    auto *holder = new QLocalSocket(this);
    if (portShareNameIsAbstract())
        holder->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    holder->connectToServer(name);
    // Anyone may listen at a name: only the user it names is believed.
    if (!holder->waitForConnected(kHolderWaitMs) || peerUserId(holder->socketDescriptor()) != uid) {
        holder->abort();
        delete holder;
        return false;
    }
    holder->write(PortShareFrames::hello(m_longLived));
    // The holder keeps the watched addresses per connection, so each new holder is told them
    // again.
    if (!m_watched.empty())
        holder->write(PortShareFrames::watch(m_watched));
    holder->flush();
    // The holder answers once it has taken this process in; one that does
    // not grant this user closes the connection instead.
    PortShareFrames::Reader reader;
    std::optional<PortShareFrames::Frame> welcome;
    // A frame can come in pieces, so this reads on until the first one is whole. Bytes already
    // here are asked for first, since a wait reports only new ones.
    while (!welcome && !reader.failed() && holder->state() == QLocalSocket::ConnectedState
           && (holder->bytesAvailable() > 0 || holder->waitForReadyRead(kHolderWaitMs))) {
        reader.append(holder->readAll());
        welcome = reader.next();
    }
    // The answer to the hello is a SendResult, the same frame that answers a send; here its drop
    // count is what matters.
    if (!welcome || welcome->kind != PortShareFrames::Kind::SendResult) {
        holder->abort();
        delete holder;
        return false;
    }
    m_holder = holder;
    // The reader moves along with whatever it holds past the welcome: a new one could start in the
    // middle of a frame.
    m_fromHolder = std::move(reader);
    m_holderDropsAtStart = welcome->drops;
    m_holderDrops = welcome->drops;
    connect(m_holder, &QLocalSocket::readyRead, this, &SharedPortSocket::readFromHolder);
    // Queued, so that a connection lost within send() or a wait does not replace m_holder while
    // that call is still using it.
    connect(m_holder, &QLocalSocket::disconnected, this, &SharedPortSocket::holderGone, Qt::QueuedConnection);
    setMode(Mode::Asker);
    // What came with the welcome, once bind() has returned.
    QMetaObject::invokeMethod(this, &SharedPortSocket::readFromHolder, Qt::QueuedConnection);
    return true;
}

// Empty when no listener is found. A listener of this user comes first, as it should have taken
// this process in; otherwise the first one found is named.
QString SharedPortSocket::describeHolder(quint16 port) const
{
    const QList<uint> users = portShareListeners(port);
    if (users.isEmpty())
        return {};
    const QString self = userNameOf(thisUserId());
    if (users.contains(thisUserId()))
        return QStringLiteral("another peer A of user %1 holds it and did not take this one in (it may be ending)")
            .arg(self);
    const QString holder = userNameOf(users.first());
    return QStringLiteral("the peer A of user %1 holds it and does not ask for user %2: to share the port, start "
                          "that one with --share-port-with %2 and this one with --share-port-with %1")
        .arg(holder, self);
}

// The list is kept whatever the mode, for connectToHolder() to send later. A holder replaces its
// set with the new list and does not add to it.
void SharedPortSocket::watch(const std::vector<AddressKey> &addresses)
{
    m_watched = addresses;
    if (m_mode == Mode::Asker && m_holder) {
        m_holder->write(PortShareFrames::watch(m_watched));
        m_holder->flush();
    }
}

void SharedPortSocket::takeConnectedAskers()
{
    // Those the system has connected but the server not yet taken in too:
    // they would be cut off when the server closes.
    bool timedOut = false;
    while (m_server && m_server->waitForNewConnection(0, &timedOut) && !timedOut)
        acceptAskers();
    // Once more, since the loop ends without taking what was already pending at the server when
    // its wait timed out.
    acceptAskers();
    // Those that have gone already are not waited for.
    std::vector<QLocalSocket *> gone;
    for (const auto &asker : m_askers) {
        // A zero wait lets the socket notice a peer that has closed, which the event loop may not
        // have reported yet.
        if (asker->socket->state() == QLocalSocket::ConnectedState)
            asker->socket->waitForReadyRead(0);
        if (asker->socket->state() != QLocalSocket::ConnectedState)
            gone.push_back(asker->socket);
    }
    // Gathered first and forgotten here, because forgetAsker() erases from m_askers, which the
    // loop above walks.
    for (QLocalSocket *socket : gone)
        forgetAsker(socket);
}

void SharedPortSocket::acceptAskers()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        // Its own, not the server's: the server goes at close(), those it serves stay.
        socket->setParent(this);
        // Decided by the user the system reports for the connection, before any of its bytes are
        // read. The asker sees its connection close and goes on to the next holder.
        if (!isGranted(peerUserId(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto asker = std::make_unique<Asker>();
        // Ids go up and are not handed to a later asker, so bytes gathered for one that has gone
        // match nobody in writeHandedOn().
        asker->id = m_nextAsker++;
        asker->socket = socket;
        {
            const std::lock_guard lock(m_lock);
            m_routes.push_back(Route{asker->id, {}, {}, {}});
            // Lets handOn() return without the lock while nobody is served.
            m_routing.store(true, std::memory_order_release);
        }
        m_askers.push_back(std::move(asker));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFromAsker(socket); });
        // Queued, since abort() in writeHandedOn() emits this in the middle of its walk over
        // m_askers, from which dropAsker() erases.
        connect(
            socket, &QLocalSocket::disconnected, this, [this, socket] { dropAsker(socket); }, Qt::QueuedConnection);
        // Bytes that came before readyRead was connected may bring no further signal, so they are
        // read now.
        readFromAsker(socket);
    }
}

SharedPortSocket::Asker *SharedPortSocket::askerOf(QLocalSocket *socket)
{
    const auto found =
        std::find_if(m_askers.begin(), m_askers.end(), [socket](const auto &asker) { return asker->socket == socket; });
    return found == m_askers.end() ? nullptr : found->get();
}

// Handles each whole frame and leaves a partial one in the asker's reader for the next call. A
// hello and a send are answered, a watch is not, and the kinds that a holder sends are passed
// over.
void SharedPortSocket::readFromAsker(QLocalSocket *socket)
{
    Asker *asker = askerOf(socket);
    if (!asker)
        return;
    asker->reader.append(socket->readAll());
    bool sent = false;
    while (auto frame = asker->reader.next()) {
        switch (frame->kind) {
        case PortShareFrames::Kind::Hello:
            asker->longLived = frame->longLived;
            socket->write(PortShareFrames::sendResult(m_inner->systemDropCount(), QString()));
            break;
        case PortShareFrames::Kind::Watch: {
            const std::lock_guard lock(m_lock);
            for (Route &route : m_routes) {
                if (route.asker == asker->id)
                    route.watched = std::set<AddressKey>(frame->addresses.begin(), frame->addresses.end());
            }
            break;
        }
        case PortShareFrames::Kind::Send: {
            QHostAddress to = hostAddress(frame->address);
            if (frame->scope != 0)
                to.setScopeId(QString::number(frame->scope));
            {
                // Noted before the send: the reply may be read on another thread at once, and
                // handOn() passes on only what comes from a noted address. The address stays for
                // as long as the route does, so later datagrams from it are passed on too.
                const std::lock_guard lock(m_lock);
                for (Route &route : m_routes) {
                    if (route.asker == asker->id)
                        route.asked.insert(frame->address);
                }
            }
            const QString error = m_inner->isBound() ? m_inner->send(frame->data, to, frame->port)
                                                     : QStringLiteral("the port was closed");
            socket->write(PortShareFrames::sendResult(m_inner->systemDropCount(), error));
            // Starts the quiet time of finishIfOnlyLongLived() anew.
            asker->lastSendMs = m_clock.elapsed();
            sent = true;
            break;
        }
        case PortShareFrames::Kind::SendResult:
        case PortShareFrames::Kind::Datagram: break;
        }
    }
    // After the loop, not within it: finishIfOnlyLongLived() can clear m_askers, and with it the
    // asker whose reader the loop uses.
    if (asker->reader.failed())
        socket->abort();
    else if (sent && asker->longLived)
        finishIfOnlyLongLived();
}

// Takes the route away under the lock first, so that handOn() gathers nothing more for this asker.
// False means that the socket was no longer known, and dropAsker() then does nothing.
bool SharedPortSocket::forgetAsker(QLocalSocket *socket)
{
    const auto found =
        std::find_if(m_askers.begin(), m_askers.end(), [socket](const auto &asker) { return asker->socket == socket; });
    if (found == m_askers.end())
        return false;
    {
        const std::lock_guard lock(m_lock);
        const quint64 id = (*found)->id;
        m_routes.erase(
            std::remove_if(m_routes.begin(), m_routes.end(), [id](const Route &route) { return route.asker == id; }),
            m_routes.end());
        m_routing.store(!m_routes.empty(), std::memory_order_release);
    }
    disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
    m_askers.erase(found);
    return true;
}

void SharedPortSocket::dropAsker(QLocalSocket *socket)
{
    if (!forgetAsker(socket))
        return;
    // The list is tested again below because this may take in a newcomer: then serving goes on,
    // and it ends only if there is still nobody.
    if (m_askers.empty() && m_mode == Mode::Lingering)
        takeConnectedAskers();
    if (m_askers.empty() && m_mode == Mode::Lingering)
        finishServing();
    else
        finishIfOnlyLongLived();
}

// One asker that is not long-lived keeps the service up. With only long-lived ones it ends when
// kHandOverQuietMs has passed since the latest send of them all. Were that 500 and the latest send
// 200 ms ago, the timer would be set to 300 and this would run again.
void SharedPortSocket::finishIfOnlyLongLived()
{
    if (m_mode != Mode::Lingering || m_askers.empty())
        return;
    qint64 lastSend = 0;
    for (const auto &asker : m_askers) {
        if (!asker->longLived)
            return; // it ends by itself, within its own time limit
        lastSend = std::max(lastSend, asker->lastSendMs);
    }
    // Those that ask for good take the port over; what they asked for last
    // is answered here first.
    const qint64 quiet = m_clock.elapsed() - lastSend;
    if (quiet >= kHandOverQuietMs)
        finishServing();
    else
        m_handOver->start(int(kHandOverQuietMs - quiet));
}

void SharedPortSocket::finishServing()
{
    stopServing();
    // The port first, so that an asker let go can take it at once.
    m_inner->close();
    for (const auto &asker : m_askers) {
        // Disconnected first, so that closing does not queue a dropAsker() for an asker cleared
        // below. disconnectFromServer() still writes out what is pending before it closes, where
        // abort() would discard it.
        disconnect(asker->socket, nullptr, this, nullptr);
        asker->socket->flush();
        asker->socket->disconnectFromServer();
        asker->socket->deleteLater();
    }
    m_askers.clear();
    {
        const std::lock_guard lock(m_lock);
        m_routes.clear();
        m_routing.store(false, std::memory_order_release);
    }
    m_handOver->stop();
    // Before the signal, so that whoever receives it finds the socket closed already.
    setMode(Mode::Closed);
    emit othersServed();
}

// The second step after a close() that lingered: from here on nobody new can connect, and the
// service lasts only as long as the present askers need it.
void SharedPortSocket::refuseNewcomers()
{
    if (m_mode != Mode::Lingering)
        return;
    takeConnectedAskers(); // those that have connected already are served
    stopServing();
    if (m_askers.empty())
        finishServing();
    else
        finishIfOnlyLongLived();
}

void SharedPortSocket::handOn(const DatagramBatch &batch)
{
    // On the reader's thread, or the owner's: only the routes are touched,
    // and the frames are written on the owner's.
    if (!m_routing.load(std::memory_order_acquire))
        return;
    const qint64 drops = m_inner->systemDropCount();
    bool post = false;
    {
        const std::lock_guard lock(m_lock);
        bool added = false;
        for (qsizetype i = 0; i < batch.count(); ++i) {
            for (Route &route : m_routes) {
                // One test over both sets, so that a sender both asked and watched is passed on
                // once to that asker. The frame is a copy, as the batch is filled anew by the next
                // read.
                if (route.asked.count(batch.sender(i)) || route.watched.count(batch.sender(i))) {
                    route.outgoing.append(
                        PortShareFrames::datagram(drops, batch.sender(i), batch.scope(i), batch.data(i)));
                    added = true;
                }
            }
        }
        // One queued write serves all that gathers until it runs. writeHandedOn() clears the flag
        // under the same lock under which it takes the bytes, so none are left behind without a
        // write on its way.
        if (added && !m_writePosted) {
            m_writePosted = true;
            post = true;
        }
    }
    if (post)
        QMetaObject::invokeMethod(this, &SharedPortSocket::writeHandedOn, Qt::QueuedConnection);
}

// Takes the bytes out under the lock and writes them after letting it go, so that the receiving
// thread does not wait on the askers' sockets.
void SharedPortSocket::writeHandedOn()
{
    std::vector<std::pair<quint64, QByteArray>> frames;
    {
        const std::lock_guard lock(m_lock);
        m_writePosted = false;
        for (Route &route : m_routes) {
            if (!route.outgoing.isEmpty())
                frames.emplace_back(route.asker, std::exchange(route.outgoing, QByteArray()));
        }
    }
    for (const auto &[id, bytes] : frames) {
        for (const auto &asker : m_askers) {
            if (asker->id != id)
                continue;
            // One that has stopped reading is let go rather than kept in memory.
            if (asker->socket->bytesToWrite() > kMaxUnreadBytes)
                asker->socket->abort();
            else
                asker->socket->write(bytes);
        }
    }
}

// With an owner, the signal is passed on and receive() does the reading. In Lingering the owner
// has closed, so the socket is emptied here, or the askers would get no more replies.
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

// A Holder reads the inner socket and gives the askers copies, keeping the whole batch for itself.
// An Asker reads m_inbox, and so does a new Holder until what came through the last one is used
// up. In the other modes nothing is returned, and in Waiting the inbox is left for later.
qsizetype SharedPortSocket::receive(DatagramBatch &batch, qsizetype maxCount)
{
    const Mode mode = m_mode.load(std::memory_order_acquire);
    bool fromInbox = mode == Mode::Asker;
    if (mode == Mode::Holder) // what the last holder handed on before this one took the port comes first
        fromInbox = m_inboxHolds.load(std::memory_order_acquire);
    if (mode == Mode::Holder && !fromInbox) {
        const qsizetype read = m_inner->receive(batch, maxCount);
        if (read > 0)
            handOn(batch);
        return read;
    }
    batch.clear();
    if (!fromInbox)
        return 0;
    // The batch points into m_received, so what one call returned is good only until the next.
    m_received.clear();
    qsizetype read = 0;
    bool left = false;
    {
        const std::lock_guard lock(m_lock);
        while (read < maxCount && !m_inbox.empty()) {
            const PortShareFrames::Frame &frame = m_inbox.front();
            // Added by offset, since append() may move m_received; its address is given once,
            // after the loop. Datagrams of 100 and 50 bytes lie at 0 and 100.
            batch.add(m_received.size(), frame.data.size(), frame.address, frame.scope);
            m_received.append(frame.data);
            m_inbox.pop_front();
            ++read;
        }
        left = !m_inbox.empty();
        m_inboxHolds.store(left, std::memory_order_release);
    }
    batch.setBuffer(m_received.constData());
    // What is left in the inbox raises no socket event, so the owner is told again. A Holder is
    // told even with an empty inbox, as its inner socket may have datagrams this call did not look
    // at.
    if ((left || mode == Mode::Holder) && m_notify.load())
        QMetaObject::invokeMethod(this, &DatagramSocket::readyRead, Qt::QueuedConnection);
    return read;
}

// Runs on a signal, and also from within the waits of send() and waitForDatagrams(), so it only
// files what came: datagrams in m_inbox, and the answer to a send in m_sendResult, where the loop
// in send() looks for it.
void SharedPortSocket::readFromHolder()
{
    if (!m_holder)
        return;
    m_fromHolder.append(m_holder->readAll());
    bool datagrams = false;
    while (auto frame = m_fromHolder.next()) {
        // Taken from answers and datagrams alike, so systemDropCount() stays current without
        // asking the holder.
        m_holderDrops = frame->drops;
        if (m_holderDropsAtStart == -2)
            m_holderDropsAtStart = frame->drops;
        if (frame->kind == PortShareFrames::Kind::SendResult) {
            m_sendResult = QString::fromUtf8(frame->data);
        } else if (frame->kind == PortShareFrames::Kind::Datagram) {
            const std::lock_guard lock(m_lock);
            m_inbox.push_back(std::move(*frame));
            m_inboxHolds.store(true, std::memory_order_release);
            datagrams = true;
        }
    }
    if (datagrams)
        m_arrived.notify_all();
    if (m_fromHolder.failed()) {
        m_holder->abort();
        return;
    }
    if (!datagrams || !m_notify.load())
        return;
    // Never from inside a send: the endpoint above reads once it has returned.
    if (!m_sending)
        emit readyRead();
    else
        QMetaObject::invokeMethod(this, &DatagramSocket::readyRead, Qt::QueuedConnection);
}

void SharedPortSocket::holderGone()
{
    if (m_mode != Mode::Asker)
        return;
    takeOverFromHolder();
}

// Ends as Holder, as Asker of another holder, or as Waiting with the retry timer running; only the
// last returns false. retryPort() calls it again every kRetryMs, then with no m_holder left to
// read.
bool SharedPortSocket::takeOverFromHolder()
{
    if (m_holder) {
        // What it sent last is kept.
        m_fromHolder.append(m_holder->readAll());
        readFromHolder();
        disconnect(m_holder, nullptr, this, nullptr);
        m_holder->deleteLater();
        m_holder = nullptr;
    }
    // setMode() also wakes a reader thread that waits for this holder's datagrams.
    setMode(Mode::Closed);
    // The port, now that its holder has gone; else the next holder's service.
    BindError error;
    bindInner(error);
    if (!error.failed()) {
        serve(m_port);
        setMode(Mode::Holder);
    } else if (!error.portInUse || !askThroughHolder(m_port)) {
        // The holder is on its way out, or another is taking its place.
        setMode(Mode::Waiting);
        m_retry->start();
        return false;
    }
    m_retry->stop();
    // What waited goes now, in its order.
    std::deque<Waiting> waiting;
    // Swapped out first: send() can queue a datagram again if the new holder is lost too, and the
    // loop must not walk a queue that changes.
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

// An empty result means that the datagram was sent or queued; any other is the reason it was not.
// The mode is tested after the takeover, as that can leave this object Holder, Asker or Waiting.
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
            // Empty here means accepted, not yet sent: takeOverFromHolder() sends the queue in
            // order once the port or a holder is there.
            m_waiting.push_back(Waiting{data.toByteArray(), to, port});
            return {};
        }
        if (m_mode != Mode::Asker)
            return QStringLiteral("UDP port %1 is not open").arg(m_port);
        // Emptied, so that the loop below cannot take an earlier answer for this one.
        m_sendResult.reset();
        m_sending = true;
        m_holder->write(PortShareFrames::send(data, addressKey(to), scopeOf(to), port));
        m_holder->flush();
        // A datagram that arrives meanwhile ends one wait without an answer, so the loop waits
        // again, with the full kHolderWaitMs each time.
        while (!m_sendResult && m_holder && m_holder->state() == QLocalSocket::ConnectedState
               && m_holder->waitForReadyRead(kHolderWaitMs)) { }
        m_sending = false;
        if (m_sendResult)
            return *m_sendResult;
        // A holder that is connected but silent is not asked again, since it may have sent the
        // datagram already. One that has gone leads to the second attempt.
        if (m_holder && m_holder->state() == QLocalSocket::ConnectedState)
            break; // connected, and silent
    }
    return QStringLiteral("the peer A that holds UDP port %1 did not send the request").arg(m_port);
}

// Waiting counts as bound, because send() accepts datagrams and the retries go on. Lingering does
// not, although the inner socket is still open: it is open for the askers alone.
bool SharedPortSocket::isBound() const
{
    switch (m_mode.load()) {
    case Mode::Holder: return m_inner->isBound();
    case Mode::Asker: return m_holder != nullptr;
    case Mode::Waiting: return true;
    case Mode::Closed:
    case Mode::Lingering: break;
    }
    return false;
}

// An Asker has no UDP socket of its own in use, so it tells the port that bind() was given.
quint16 SharedPortSocket::localPort() const
{
    switch (m_mode.load()) {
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

// An Asker counts from when it joined: with 100 in the welcome and 130 now, it tells 30. A
// negative count from the holder gives -1, and a negative start gives 0, as there is nothing to
// subtract from.
qint64 SharedPortSocket::systemDropCount() const
{
    const Mode mode = m_mode.load();
    if (mode == Mode::Waiting)
        return 0;
    if (mode != Mode::Asker)
        return m_inner->systemDropCount();
    const qint64 drops = m_holderDrops.load();
    if (drops < 0)
        return -1;
    // Counted from the first the holder told of.
    const qint64 start = m_holderDropsAtStart.load();
    return start < 0 ? 0 : drops - start;
}

void SharedPortSocket::stopServing()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

// A Holder that still has askers keeps the port and goes to Lingering, and othersServed tells when
// that is over, which can be before this returns. The other open modes are Closed on return. A
// second call while Lingering changes nothing.
void SharedPortSocket::close()
{
    switch (m_mode.load()) {
    case Mode::Holder:
        // Those it serves are answered or time out first; newcomers are still
        // taken until refuseNewcomers().
        takeConnectedAskers();
        if (!m_askers.empty()) {
            setMode(Mode::Lingering);
            m_inner->setReadNotification(true); // read here now, for them
            finishIfOnlyLongLived();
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
        break;
    case Mode::Waiting:
        m_retry->stop();
        // Datagrams that send() had queued are given up here.
        m_waiting.clear();
        break;
    case Mode::Lingering:
    case Mode::Closed: return;
    }
    {
        const std::lock_guard lock(m_lock);
        m_inbox.clear();
        m_inboxHolds.store(false, std::memory_order_release);
    }
    setMode(Mode::Closed);
}

bool SharedPortSocket::waitForDatagrams(int milliseconds)
{
    const Mode mode = m_mode.load(std::memory_order_acquire);
    if (mode == Mode::Holder) {
        if (m_inboxHolds.load(std::memory_order_acquire))
            return true;
        return m_inner->waitForDatagrams(milliseconds);
    }
    // This thread cannot wait on m_arrived, since readFromHolder(), which notifies it, runs on
    // this same thread.
    if (QThread::currentThread() == thread()) {
        // On the owner's thread the holder's connection is read here.
        bool empty = true;
        {
            const std::lock_guard lock(m_lock);
            empty = m_inbox.empty();
        }
        // Only when the inbox is empty, as datagrams already in it would not end the wait. The
        // lock is free by now, because readFromHolder() takes it from within the wait.
        if (empty && mode == Mode::Asker && m_holder)
            m_holder->waitForReadyRead(milliseconds);
        const std::lock_guard lock(m_lock);
        return !m_inbox.empty();
    }
    // A reader thread waits for the owner's thread to hand datagrams in.
    std::unique_lock lock(m_lock);
    // A change of mode ends the wait as well: after one from Asker to Holder, datagrams come by
    // the inner socket, and the next call waits there.
    m_arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                       [&] { return !m_inbox.empty() || m_mode.load() != mode; });
    return !m_inbox.empty();
}

// In Lingering the choice is only remembered, for bindInner() to apply later: switching
// notification off then would stop innerReadyRead() and cut the askers off from their replies.
void SharedPortSocket::setReadNotification(bool enabled)
{
    m_notify = enabled;
    if (m_mode != Mode::Lingering)
        m_inner->setReadNotification(enabled);
}

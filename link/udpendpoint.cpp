/*
 * Joins a socket core, which binds, sends and looks up names, to a reader thread that fills a
 * handoff with the station's rows. The reader's wake-up is posted to this object's thread, where
 * deliverRows() empties the handoff and raises the signals. The sender filter is shared with the
 * reader and is rebuilt whenever the remote host changes or a name is answered. The reader runs
 * only while the port is bound, and is stopped before the socket under it is closed or bound anew.
 */
#include "udpendpoint.h"

#include "namelookup.h"

#include <QPointer>

UdpEndpoint::UdpEndpoint(QObject *parent)
    : UdpEndpoint(defaultReceivePath(), parent)
{
}

UdpEndpoint::UdpEndpoint(ReceivePath path, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_core(new EndpointCore(path, this))
    , m_remote(parseStationAddress(QString()))
{
    connect(m_core, &EndpointCore::othersServed, this, &UdpEndpoint::othersServed);
    connect(m_core, &EndpointCore::nameAnswered, this, &UdpEndpoint::updateAcceptedSenders);
    // The core's first argument, the number given to its send(), is dropped: this endpoint passes
    // 0 for every request.
    connect(m_core, &EndpointCore::sent, this, [this](int, const QHostAddress &to) { emit datagramSent(to); });
    connect(m_core, &EndpointCore::failed, this,
            [this](int, SendFailure failure, const QString &reason) { reportFailure(failure, reason); });
}

UdpEndpoint::~UdpEndpoint()
{
    // The reader uses the core's socket, the filter and the handoff, so it ends while all three
    // still exist.
    stopReader();
}

void UdpEndpoint::close()
{
    // Stopped first, so that the thread never reads from a descriptor that is already closed.
    stopReader();
    m_core->close();
}

void UdpEndpoint::startReader()
{
    if (!m_core->isBound())
        return;
    // The socket's own notifications would wake this thread for datagrams
    // that the reader takes.
    m_core->socket().setReadNotification(false);
    // The callback only posts a call: deliverRows() then runs in this object's thread, and Qt
    // drops the call if the endpoint is destroyed before it runs.
    m_reader = std::make_unique<ReplyReader>(m_core->socket(), m_filter, m_handoff, [this] {
        QMetaObject::invokeMethod(this, &UdpEndpoint::deliverRows, Qt::QueuedConnection);
    });
    m_reader->start();
}

void UdpEndpoint::stopReader()
{
    // The reader goes before the handoff is cleared; in the other order it could still add rows
    // after the clearing, and they would be delivered for a closed port.
    m_reader.reset();
    m_handoff.clear();
}

void UdpEndpoint::setRemoteHost(const QString &host)
{
    m_remoteHost = host;
    m_remote = parseStationAddress(host);
    // A name is looked up at once, so that the station's replies are taken
    // from the moment it is found, not only after the next request.
    if (m_remote.kind == StationAddress::Kind::Name)
        m_core->names().lookUp(m_remote.name);
    // Also replaces the previous host's senders at once. For a name without an answer yet the list
    // is empty until nameAnswered() runs this again.
    updateAcceptedSenders();
}

bool UdpEndpoint::bind(quint16 localPort)
{
    stopReader();
    // Kept even when the bind fails, because send() names this port in its error.
    m_requestedPort = localPort;
    const BindError error = m_core->bind(localPort);
    // Set before errorOccurred() is raised, so that a handler can already ask portWasInUse(). No
    // member is touched after that signal, since the handler may delete the endpoint.
    m_portWasInUse = error.portInUse;
    if (error.failed()) {
        const QString port = QString::number(localPort);
        if (error.portInUse) {
            if (!error.heldBy.isEmpty())
                emit errorOccurred(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2; %3. "
                                                  "The next request tries the port again.")
                                       .arg(port, error.text, error.heldBy));
            else
                emit errorOccurred(QStringLiteral("Cannot open UDP port %1 to listen for the station: %2. "
                                                  "Another program, or another copy of peer A, may be using it "
                                                  "(%3 shows which). Close it; the next request tries the "
                                                  "port again.")
                                       .arg(port, error.text, portHolderCommand(localPort)));
        } else {
            emit errorOccurred(
                QStringLiteral("Cannot open UDP port %1 to listen for the station: %2.").arg(port, error.text));
        }
        return false;
    }
    startReader();
    return true;
}

bool UdpEndpoint::send(QByteArrayView datagram)
{
    if (!m_core->isBound()) {
        emit errorOccurred(QStringLiteral("Nothing was sent: UDP port %1 is not open, so no answer could "
                                          "come back.")
                               .arg(m_requestedPort));
        return false;
    }
    // Each request goes to the station that was set when it was sent.
    return m_core->send(0, m_remote, m_remoteHost, datagram, m_remotePort);
}

void UdpEndpoint::reportFailure(SendFailure failure, const QString &reason)
{
    switch (failure) {
    // This reason becomes a sentence of its own, without the "Nothing was sent" opening. It must
    // not be empty, as its first character is read.
    case SendFailure::SendRefused: emit errorOccurred(reason.at(0).toUpper() + reason.mid(1) + u'.'); return;
    case SendFailure::NameServerSilent:
        // The timeout is shown in seconds: 2500 ms reads "2.5 s".
        emit errorOccurred(QStringLiteral("Nothing was sent: %1 (%2 s). Try again, or type the station's address.")
                               .arg(reason, QString::number(double(m_core->lookupTimeout().count()) / 1000.0)));
        return;
    case SendFailure::BadAddress:
    case SendFailure::NameNotFound:
    case SendFailure::LookupsBusy: break;
    }
    emit errorOccurred(QStringLiteral("Nothing was sent: %1.").arg(reason));
}

void UdpEndpoint::updateAcceptedSenders()
{
    // Stays empty for a remote host that is neither an address nor a name.
    std::vector<StationSender> senders;
    if (m_remote.kind == StationAddress::Kind::Literal) {
        senders.push_back(stationSender(m_remote.address));
    } else if (m_remote.kind == StationAddress::Kind::Name) {
        // An older answer still serves for the replies while a new lookup runs.
        if (const ResolvedHost *answer = m_core->names().lastAnswer(m_remote.name)) {
            for (const QHostAddress &address : usableAddresses(*answer))
                senders.push_back(stationSender(address));
        }
    }
    // A holder it asks through hands on the station's datagrams even before
    // the first request, as the port itself would.
    std::vector<AddressKey> watched;
    watched.reserve(senders.size());
    for (const StationSender &sender : senders)
        watched.push_back(sender.key);
    // Only the keys go to the core, without the interface; the filter below still compares that.
    // The list is moved into the filter last, because the keys are copied from it.
    m_core->watch(watched);
    m_filter.set(std::move(senders));
}

void UdpEndpoint::deliverRows()
{
    // Becomes null when a handler deletes the endpoint; it is checked after each signal, before
    // any member is used again.
    const QPointer<UdpEndpoint> alive(this);
    qint64 replies = 0;
    qint64 ignored = 0;
    qsizetype bytes = 0;
    // What waits, up to about a wake-up's worth: the event loop runs before
    // the rest.
    while (replies < kMaxDatagramsPerWake && bytes < ReplyRows::kMaxBytes && isBound() && m_handoff.take(m_taken)) {
        // The counts are read before the signal, as its handler may take over the rows' memory.
        replies += m_taken.replyCount();
        bytes += m_taken.bytes().size();
        ignored += m_taken.ignoredCount();
        m_ignored += m_taken.ignoredCount();
        if (m_taken.replyCount() > 0) {
            emit repliesReceived(m_taken);
            if (!alive)
                return;
        }
    }
    if (replies > 0) {
        emit deliveryFinished();
        if (!alive)
            return;
    }
    if (ignored > 0) {
        emit datagramsIgnored();
        if (!alive)
            return;
    }
    // The rest is posted as a new call, behind the events already waiting, instead of being taken
    // in this one.
    if (m_handoff.finishTaking())
        QMetaObject::invokeMethod(this, &UdpEndpoint::deliverRows, Qt::QueuedConnection);
}

#include "sohquery.h"

#include "readabletext.h"
#include "replytext.h"
#include "stationaddress.h"
#include "udpendpoint.h"

#include <algorithm>
#include <cmath>

SohQuery::SohQuery(const QueryOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_endpoint(new UdpEndpoint(this))
{
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, &SohQuery::timedOut);
    connect(m_endpoint, &UdpEndpoint::datagramReceived, this, &SohQuery::handleDatagram);
    // Once bound, any error ends the query: an unusable address, a name not
    // found or not answered in time, a failed send.
    connect(m_endpoint, &UdpEndpoint::errorOccurred, this, [this](const QString &message) {
        if (m_bound)
            finish(QueryStatus::Unknown, message);
        else
            m_lastError = message;
    });
}

namespace {

// How often a port held by another check is tried again.
constexpr std::chrono::milliseconds kBindRetry{50};

} // namespace

qint64 SohQuery::limitMs() const
{
    return qint64(std::ceil(m_options.timeoutSeconds * 1000.0));
}

std::chrono::milliseconds SohQuery::attemptTime() const
{
    // What is left of the query's time is shared by its requests, evenly.
    const qint64 left = limitMs() - (m_clock.isValid() ? m_clock.elapsed() : 0);
    return std::chrono::milliseconds(qMax<qint64>(1, left / (1 + m_options.retries)));
}

void SohQuery::start()
{
    // Everything is reported from the event loop, so that a caller may
    // connect to finished() after start().
    QTimer::singleShot(0, this, [this] {
        const StationAddress address = parseStationAddress(m_options.station);
        if (!address.isValid())
            return finish(QueryStatus::Unknown, address.error);
        m_endpoint->setRemoteHost(m_options.station);
        m_endpoint->setRemotePort(kStationPort);
        m_clock.start();
        bindAndSend();
    });
}

void SohQuery::bindAndSend()
{
    if (m_endpoint->bind(m_options.localPort)) {
        m_bound = true;
        m_attemptTime = attemptTime();
        // A name's lookup counts against the first request's time.
        m_endpoint->setLookupTimeout(std::min(UdpEndpoint::kLookupTimeout, m_attemptTime));
        return sendRequest();
    }
    if (!m_endpoint->portWasInUse())
        return finish(QueryStatus::Unknown, m_lastError);
    // Another check of this host may hold the port for a moment: wait for it
    // within the query's time.
    if (m_options.localPort != 0 && m_clock.elapsed() + kBindRetry.count() < limitMs()) {
        QTimer::singleShot(kBindRetry, this, &SohQuery::bindAndSend);
        return;
    }
    finish(QueryStatus::Unknown,
           QStringLiteral("UDP port %1 stayed in use for the query's %2 s, by a peer A window, another check or "
                          "another program. --local-port 0 sends from any free port")
               .arg(m_options.localPort)
               .arg(m_options.timeoutSeconds));
}

void SohQuery::sendRequest()
{
    // Each attempt's time runs from when it was asked for, a lookup included.
    m_timeout.start(m_attemptTime);
    if (m_endpoint->send(kSohRequest))
        ++m_result.attempts;
}

void SohQuery::handleDatagram(QByteArrayView datagram, const AddressKey &sender)
{
    if (m_done || !ReplyText::forEachReplyRow(datagram, [this](QLatin1String row) { m_result.fields.append(row); }))
        return;
    m_result.replied = true;
    m_result.from = hostAddress(sender);
    const Judgement judgement = judgeFields(m_result.fields, m_options.checks, m_options.names);
    // Monitoring engines turn ';' into ':' in a status line: no ';' here.
    finish(judgement.status, judgement.reasons.join(QStringLiteral(" / ")));
}

void SohQuery::timedOut()
{
    if (m_endpoint->pendingCount() > 0) {
        // Still waiting for the station's name: no request went out.
        return finish(QueryStatus::Unknown,
                      QStringLiteral("the name server did not answer in time for the station name %1")
                          .arg(quoted(m_options.station.trimmed())));
    }
    if (m_result.attempts <= m_options.retries)
        sendRequest();
    else
        finish(QueryStatus::Critical);
}

void SohQuery::finish(QueryStatus status, const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    m_endpoint->close();
    m_result.status = status;
    m_result.reason = reason;
    m_result.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    m_result.finishedAt = QDateTime::currentDateTimeUtc();
    emit finished(m_result);
}

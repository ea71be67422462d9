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
    // A name's lookup counts against the first attempt's time: the lookup
    // waits no longer than that.
    m_endpoint->setLookupTimeout(std::min(UdpEndpoint::kLookupTimeout, attemptTime()));
}

std::chrono::milliseconds SohQuery::attemptTime() const
{
    return std::chrono::milliseconds(qint64(std::ceil(m_options.timeoutSeconds * 1000.0)));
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
        if (!m_endpoint->bind(m_options.localPort)) {
            if (!m_endpoint->portWasInUse())
                return finish(QueryStatus::Unknown, m_lastError);
            return finish(QueryStatus::Unknown,
                          QStringLiteral("UDP port %1 is in use (by a peer A window or another program); "
                                         "--local-port 0 sends from any free port")
                              .arg(m_options.localPort));
        }
        m_bound = true;
        m_clock.start();
        sendRequest();
    });
}

void SohQuery::sendRequest()
{
    // Each attempt's time runs from when it was asked for, a lookup included.
    m_timeout.start(attemptTime());
    if (m_endpoint->send(kSohRequest))
        ++m_result.attempts;
}

void SohQuery::handleDatagram(QByteArrayView datagram, const AddressKey &sender)
{
    if (m_done || !ReplyText::forEachReplyRow(datagram, [this](QLatin1String row) { m_result.fields.append(row); }))
        return;
    m_result.from = hostAddress(sender);
    finish(QueryStatus::Ok);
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
    emit finished(m_result);
}

#pragma once

#include "datagrambatch.h"
#include "queryoptions.h"
#include "queryresult.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class UdpEndpoint;

// Asks one station for its SOH report without a window: sends the request,
// waits for the first reply from the station's address (by the window's
// reply rules), sends again after each timeout as long as retries are left,
// and reports how it ended with finished().
class SohQuery : public QObject
{
    Q_OBJECT
public:
    explicit SohQuery(const QueryOptions &options, QObject *parent = nullptr);

    // Starts the query; finished() follows, from the event loop.
    void start();

signals:
    void finished(const QueryResult &result);

private:
    qint64 limitMs() const;
    std::chrono::milliseconds attemptTime() const;
    void bindAndSend();
    void sendRequest();
    void handleDatagram(QByteArrayView datagram, const AddressKey &sender);
    void timedOut();
    void finish(QueryStatus status, const QString &reason = QString());

    QueryOptions m_options;
    UdpEndpoint *m_endpoint = nullptr;
    QTimer m_timeout;
    std::chrono::milliseconds m_attemptTime{0};
    QElapsedTimer m_clock;
    QueryResult m_result;
    QString m_lastError;
    bool m_bound = false;
    bool m_done = false;
};

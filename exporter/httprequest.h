#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One HTTP/1.x request head, as a client sent it: the exporter takes
// requests without a body (GET, HEAD), one after another on a connection.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // path and query, as sent
    bool keepAlive = true;
    QByteArray scrapeTimeout; // X-Prometheus-Scrape-Timeout-Seconds, or empty
    QByteArray authorization; // Authorization, or empty
};

// What the front of a connection's bytes holds.
struct HttpParse
{
    enum class State {
        Incomplete, // more bytes are needed
        Complete,   // request is whole; consumed bytes were its head
        Bad,        // no request can be read: answer status, then close
    };
    State state = State::Incomplete;
    HttpRequest request;
    qsizetype consumed = 0;
    int status = 0;
    QString reason;
};

// Longest request head (request line and headers) taken.
inline constexpr qsizetype kMaxRequestHead = qsizetype(16) * 1024;

// Reads the request at the front of bytes. A head longer than
// kMaxRequestHead, a request with a body, or anything that is not
// HTTP/1.0 or HTTP/1.1 is Bad.
HttpParse parseHttpRequest(QByteArrayView bytes);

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
    // Incomplete: how far the bytes were looked through for the head's end;
    // the next parse of the same bytes, and more, may start there.
    qsizetype scanned = 0;
    int status = 0;
    QString reason;
};

// Longest request head (request line and headers) taken.
inline constexpr qsizetype kMaxRequestHead = qsizetype(16) * 1024;

// Reads the request at the front of bytes, by RFC 9112: a head longer than
// kMaxRequestHead, a request with a body, an HTTP/1.1 request without one
// Host field (or any with two), a field name that is no token or a value
// with a bare CR or a NUL is Bad; an HTTP/1.x of a later minor version is
// read as HTTP/1.1, any other version is Bad (505). A target in absolute
// form ("http://host/metrics") is taken as its path and query.
// scannedFrom: what an earlier parse of the same bytes said it had scanned.
HttpParse parseHttpRequest(QByteArrayView bytes, qsizetype scannedFrom = 0);

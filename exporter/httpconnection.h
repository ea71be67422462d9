#pragma once

#include "httprequest.h"

#include <QByteArrayList>
#include <QObject>

#include <chrono>
#include <deque>

class QTcpSocket;

// One client's connection: reads its requests one after another (pipelined
// or not), and sends their answers in the order the requests came, each
// when it and those before it are ready. Stops reading while kMaxPipelined
// requests wait for answers, and writes no further while the client leaves
// kWriteAhead bytes unread: whatever a client does, what it costs is bounded.
// Closes after the answer to a request that asks so (HTTP/1.0, or
// "Connection: close"), or to one that cannot be read.
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxPipelined = 32;
    static constexpr qint64 kWriteAhead = qint64(256) * 1024;

    // Takes socket, connected (and encrypted, or on the way to it), as a child.
    explicit HttpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    QTcpSocket *socket() const { return m_socket; }
    QString client() const { return m_client; }
    // When bytes last came or went.
    Clock::time_point lastActive() const { return m_lastActive; }
    // When the connection was taken in.
    Clock::time_point opened() const { return m_opened; }
    // Whether part of a request waits for the rest, and since when.
    bool readingRequest() const { return !m_buffer.isEmpty() && !m_stopped && int(m_answers.size()) < kMaxPipelined; }
    Clock::time_point requestStarted() const { return m_requestStarted; }
    // Whether a whole request head has come yet.
    bool hasRequested() const { return m_firstId > 0 || !m_answers.empty(); }
    // Requests read and not yet answered in full.
    int unanswered() const { return int(m_answers.size()); }
    // No request under way and nothing of an answer left to send: the
    // connection may be closed without loss.
    bool isIdle() const;

    // The answer to request id (given by requested()): status line, headers
    // and body, sent after those of the requests before it (without the
    // body to a HEAD request). extraHeaders: whole lines, each ending in CRLF.
    void answer(quint64 id, int status, const QByteArray &contentType, const QByteArrayList &body,
                const QByteArray &extraHeaders = QByteArray());
    // Closes at once, whatever is under way.
    void abort();
    // Closes once what was written has gone out; nothing more is read.
    void close();
    // Header lines (each ending in CRLF) added to every answer from now on.
    void setEveryAnswerHeaders(const QByteArray &lines) { m_everyAnswer = lines; }

signals:
    // A request was read; answer it with answer(id, ...).
    void requested(HttpConnection *connection, quint64 id, const HttpRequest &request);

private:
    struct Pending
    {
        bool head = false;
        bool close = false;
        bool ready = false;
        QByteArrayList parts; // the whole answer, once ready
    };
    void readRequests();
    void readWhatCame();
    void writeAnswers();

    QTcpSocket *m_socket = nullptr;
    QString m_client;
    QByteArray m_buffer;
    qsizetype m_scanned = 0; // of m_buffer, looked through for a head's end
    QByteArray m_everyAnswer;
    std::deque<Pending> m_answers; // from the oldest request not yet answered
    quint64 m_firstId = 0;         // the id of m_answers.front()
    bool m_stopped = false;        // a request that ends the connection was read
    bool m_reading = false;        // in readRequests(), which answers may call again
    Clock::time_point m_lastActive;
    Clock::time_point m_opened;
    Clock::time_point m_requestStarted;
};

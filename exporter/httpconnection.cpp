/*
 * Reads requests from one socket into a queue of pending answers and writes the answers out in the
 * order of the requests, whichever is ready first. readWhatCame() parses the buffer, queues a
 * Pending for each request and emits requested(); answer() fills the entry with that id, and
 * writeAnswers() sends from the front. An id is m_firstId plus the place in m_answers, so the two
 * must move together. Finished answers make room for more requests, so writing may call reading
 * again.
 */
#include "httpconnection.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

const char *statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_client(socket->peerAddress().toString())
    , m_lastActive(Clock::now())
    , m_opened(m_lastActive)
    , m_requestStarted(m_lastActive)
{
    socket->setParent(this);
    // Read from the system a request's head at a time, no more.
    socket->setReadBufferSize(kMaxRequestHead);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    // This is what carries a long answer on: each time the socket's buffer drains, the parts held
    // back by kWriteAhead get their turn.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        m_lastActive = Clock::now();
        writeAnswers();
    });
}

// A receiver of requested() may answer at once, and writeAnswers() then calls back here while the
// loop still runs. The flag keeps a second loop from working on m_buffer inside the first.
void HttpConnection::readRequests()
{
    if (m_reading)
        return; // the loop below goes on
    m_reading = true;
    readWhatCame();
    m_reading = false;
}

void HttpConnection::readWhatCame()
{
    while (!m_stopped && int(m_answers.size()) < kMaxPipelined) {
        // Bytes are taken up to a head's worth beyond what is parsed: more
        // stay with the system, which holds the client back.
        if (m_buffer.size() <= kMaxRequestHead && m_socket->bytesAvailable() > 0) {
            if (m_buffer.isEmpty())
                m_requestStarted = Clock::now();
            // The buffer may hold one byte more than the longest head, 16385 bytes, so that the
            // parser can see a head is too long and answer 431 rather than wait for more.
            m_buffer += m_socket->read(kMaxRequestHead + 1 - m_buffer.size());
            m_lastActive = Clock::now();
        }
        // Each byte is looked at once while a head trickles in.
        const HttpParse parse = parseHttpRequest(m_buffer, m_scanned);
        if (parse.state == HttpParse::State::Incomplete) {
            m_buffer.remove(0, parse.consumed);
            // The count is from the front of m_buffer, so it shrinks with the empty lines just
            // removed: 10 scanned with 2 consumed leaves 8.
            m_scanned = parse.scanned - parse.consumed;
            if (m_buffer.size() > kMaxRequestHead || m_socket->bytesAvailable() == 0)
                return;
            continue;
        }
        m_scanned = 0;
        const quint64 id = m_firstId + m_answers.size();
        if (parse.state == HttpParse::State::Bad) {
            // Where the next request would start is unknown after a bad one, so the rest is
            // dropped. Its answer still waits for those before it.
            m_stopped = true;
            m_buffer.clear();
            m_answers.push_back(Pending{false, true, false, {}});
            answer(id, parse.status, "text/plain; charset=utf-8", {parse.reason.toUtf8() + '\n'});
            return;
        }
        m_buffer.remove(0, parse.consumed);
        // What is left belongs to the next request, whose time starts now.
        if (!m_buffer.isEmpty())
            m_requestStarted = Clock::now();
        const bool close = !parse.request.keepAlive;
        m_stopped = close;
        // Queued before the signal, since answer() may be called from within it and must find the
        // entry.
        m_answers.push_back(Pending{parse.request.method == "HEAD", close, false, {}});
        emit requested(this, id, parse.request);
    }
}

void HttpConnection::answer(quint64 id, int status, const QByteArray &contentType, const QByteArrayList &body,
                            const QByteArray &extraHeaders)
{
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (id < m_firstId || id - m_firstId >= m_answers.size())
        return; // answered already, or the connection was reset
    Pending &pending = m_answers[id - m_firstId];
    if (pending.ready)
        return;
    // Counted for a HEAD request too: Content-Length then tells the size of the body that is left
    // out.
    qint64 length = 0;
    for (const QByteArray &part : body)
        length += part.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += extraHeaders;
    head += m_everyAnswer;
    if (pending.close)
        head += "Connection: close\r\n";
    head += "\r\n";
    pending.parts.append(head);
    if (!pending.head)
        pending.parts.append(body);
    pending.ready = true;
    writeAnswers();
}

void HttpConnection::writeAnswers()
{
    bool wrote = false;
    while (!m_answers.empty() && m_answers.front().ready && m_socket->bytesToWrite() < kWriteAhead) {
        Pending &front = m_answers.front();
        // Part by part, so that a long answer shared with other clients is
        // copied into this socket's buffer only as the client reads.
        while (!front.parts.isEmpty() && m_socket->bytesToWrite() < kWriteAhead) {
            m_socket->write(front.parts.takeFirst());
            m_lastActive = Clock::now();
        }
        if (!front.parts.isEmpty())
            return;
        // Copied out, as pop_front() destroys the entry that front refers to.
        const bool close = front.close;
        m_answers.pop_front();
        ++m_firstId;
        wrote = true;
        if (close) {
            // The socket still sends what is in its buffer before it closes. No later answer is
            // lost, since reading stopped at the request that asked for the close.
            m_socket->disconnectFromHost();
            return;
        }
    }
    // Room for more requests: read those that wait.
    if (wrote && !m_stopped)
        readRequests();
}

bool HttpConnection::isIdle() const
{
    if (!m_answers.empty() || m_socket->bytesToWrite() > 0)
        return false;
    // Over TLS, bytes already encrypted wait in a second buffer that bytesToWrite() does not
    // count.
    const auto *tls = qobject_cast<const QSslSocket *>(m_socket);
    return !tls || tls->encryptedBytesToWrite() == 0;
}

void HttpConnection::close()
{
    m_stopped = true;
    m_socket->disconnectFromHost();
}

void HttpConnection::abort()
{
    m_stopped = true;
    // With the queue empty, an answer that comes later finds no entry for its id and is dropped.
    m_answers.clear();
    m_socket->abort();
}

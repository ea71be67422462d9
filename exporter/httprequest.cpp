/*
 * Parses one HTTP request head from the start of a buffer, keeping nothing between calls.
 * parseHttpRequest() first looks for the empty line that ends the head and splits it into lines
 * and headers once that is found, so an unfinished head is scanned again from its beginning when
 * more bytes come. The caller drops the consumed bytes and calls again for a request that follows.
 * Headers that nothing here uses are checked for form and passed over.
 */
#include "httprequest.h"

#include <QList>

namespace {

HttpParse bad(int status, const QString &reason)
{
    HttpParse parse;
    parse.state = HttpParse::State::Bad;
    parse.status = status;
    parse.reason = reason;
    return parse;
}

// Whether a comma-separated header value (Connection) has token, in any case.
bool hasToken(QByteArrayView value, QByteArrayView token)
{
    // Whole items are compared, so "closed" does not count as close.
    for (const QByteArray &part : value.toByteArray().split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpParse parseHttpRequest(QByteArrayView bytes)
{
    // Empty lines before a request are allowed (RFC 9112, 2.2).
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    // The head ends at an empty line; lines may end in CRLF or a bare LF.
    qsizetype end = -1;
    qsizetype consumed = 0;
    for (qsizetype at = start; at < bytes.size() && at - start <= kMaxRequestHead; ++at) {
        if (bytes[at] != '\n')
            continue;
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
            end = at;
            consumed = at + 2;
            break;
        }
        // For "GET / HTTP/1.1\r\n\r\n" this matches with at = 15: end = 15 leaves out the newline,
        // the \r before it is chopped later, and consumed = 18 covers all of it.
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
            end = at;
            consumed = at + 3;
            break;
        }
    }
    if (end < 0) {
        if (bytes.size() - start > kMaxRequestHead)
            return bad(431, QStringLiteral("the request's head is longer than %1 bytes").arg(kMaxRequestHead));
        HttpParse more;
        // Blank lines can go even before a head is whole, so that they do not pile up in the
        // caller's buffer.
        more.consumed = start;
        return more;
    }

    QList<QByteArray> lines = bytes.sliced(start, end - start).toByteArray().split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // takeFirst() leaves just the header lines for the loop below. Two spaces in a row make an
    // empty word, so the count is no longer 3 and the answer is 400.
    const QList<QByteArray> words = lines.takeFirst().split(' ');
    if (words.size() != 3 || words[0].isEmpty() || words[1].isEmpty())
        return bad(400, QStringLiteral("the request line is not METHOD TARGET HTTP/1.1"));
    const QByteArray &version = words[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad(505, QStringLiteral("only HTTP/1.0 and HTTP/1.1 are spoken here"));

    HttpParse parse;
    parse.state = HttpParse::State::Complete;
    parse.consumed = consumed;
    HttpRequest &request = parse.request;
    request.method = words[0];
    request.target = words[1];
    bool closeAsked = false;
    bool keepAliveAsked = false;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // Testing colon first keeps front() off an empty line. A line that starts with white
        // space, the old folded form, is refused rather than joined to the one before.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
            return bad(400, QStringLiteral("a header line is not NAME: VALUE"));
        const QByteArray name = line.first(colon).toLower();
        if (name.endsWith(' ') || name.endsWith('\t'))
            return bad(400, QStringLiteral("a header name ends in white space"));
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name == "connection") {
            // Gathered over repeated Connection headers, so a later one cannot undo a close.
            closeAsked = closeAsked || hasToken(value, "close");
            keepAliveAsked = keepAliveAsked || hasToken(value, "keep-alive");
        } else if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
            // Nothing here reads a body: its bytes would be taken for the next request.
            return bad(400, QStringLiteral("requests here have no body"));
        } else if (name == "x-prometheus-scrape-timeout-seconds") {
            request.scrapeTimeout = value;
        } else if (name == "authorization") {
            request.authorization = value;
        }
    }
    // HTTP/1.1 stays open unless close is asked, HTTP/1.0 closes unless keep-alive is, and close
    // wins when both are.
    request.keepAlive = version == "HTTP/1.1" ? !closeAsked : keepAliveAsked && !closeAsked;
    return parse;
}

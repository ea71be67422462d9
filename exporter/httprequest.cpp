#include "httprequest.h"

#include <QList>

#include <algorithm>
#include <cctype>
#include <optional>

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

// RFC 9110's token characters, of which methods and field names are made.
bool isToken(QByteArrayView text)
{
    static constexpr QByteArrayView kSymbols = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kSymbols.contains(c);
    });
}

// The path and query of a target in absolute form ("http://host/x?y").
QByteArray originForm(const QByteArray &target)
{
    const qsizetype scheme = target.indexOf("://");
    if (scheme <= 0 || !isToken(target.first(scheme)))
        return target;
    const qsizetype path = target.indexOf('/', scheme + 3);
    const qsizetype query = target.indexOf('?', scheme + 3);
    if (path >= 0 && (query < 0 || path < query))
        return target.sliced(path);
    return query >= 0 ? "/" + target.sliced(query) : QByteArray("/");
}

// Where a head that starts at start ends: at an empty line, its lines ending
// in CRLF or a bare LF. end is -1 while none has come; scanned is how far
// the bytes were looked at.
struct HeadEnd
{
    qsizetype end = -1;
    qsizetype consumed = 0;
    qsizetype scanned = 0;
};

HeadEnd findHeadEnd(QByteArrayView bytes, qsizetype start, qsizetype scannedFrom)
{
    HeadEnd found;
    // What was scanned before holds no end; an end may begin in its last two bytes.
    qsizetype at = std::max(start, scannedFrom - 2);
    for (; at < bytes.size() && at - start <= kMaxRequestHead; ++at) {
        if (bytes[at] != '\n')
            continue;
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
            found.end = at;
            found.consumed = at + 2;
            break;
        }
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
            found.end = at;
            found.consumed = at + 3;
            break;
        }
    }
    found.scanned = at;
    return found;
}

// METHOD TARGET HTTP/1.x into request, or why it is not one.
std::optional<HttpParse> readRequestLine(const QByteArray &line, HttpRequest &request, bool &http10)
{
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 3 || words[0].isEmpty() || words[1].isEmpty())
        return bad(400, QStringLiteral("the request line is not METHOD TARGET HTTP/1.1"));
    if (!isToken(words[0]))
        return bad(400, QStringLiteral("the method is not a token"));
    const QByteArray &version = words[2];
    const bool versionForm = version.size() == 8 && version.startsWith("HTTP/") && version[6] == '.'
        && std::isdigit(static_cast<unsigned char>(version[5])) && std::isdigit(static_cast<unsigned char>(version[7]));
    if (!versionForm)
        return bad(400, QStringLiteral("the request line is not METHOD TARGET HTTP/1.1"));
    if (version[5] != '1')
        return bad(505, QStringLiteral("only HTTP/1.0 and HTTP/1.1 are spoken here"));
    // A later HTTP/1.x is answered as the latest 1.x spoken here.
    http10 = version[7] == '0';
    request.method = words[0];
    request.target = originForm(words[1]);
    return std::nullopt;
}

// The header lines into request, or why they cannot be.
std::optional<HttpParse> readHeaders(const QList<QByteArray> &lines, bool http10, HttpRequest &request)
{
    bool closeAsked = false;
    bool keepAliveAsked = false;
    int hosts = 0;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
            return bad(400, QStringLiteral("a header line is not NAME: VALUE"));
        const QByteArray name = line.first(colon).toLower();
        if (name.endsWith(' ') || name.endsWith('\t'))
            return bad(400, QStringLiteral("a header name ends in white space"));
        if (!isToken(name))
            return bad(400, QStringLiteral("a header name is not a token"));
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (value.contains('\r') || value.contains('\0'))
            return bad(400, QStringLiteral("a header value holds a bare CR or a NUL"));
        if (name == "host") {
            ++hosts;
        } else if (name == "connection") {
            closeAsked = closeAsked || hasToken(value, "close");
            keepAliveAsked = keepAliveAsked || hasToken(value, "keep-alive");
        } else if (name == "transfer-encoding" || (name == "content-length" && value != "0")) {
            return bad(400, QStringLiteral("requests here have no body"));
        } else if (name == "x-prometheus-scrape-timeout-seconds") {
            request.scrapeTimeout = value;
        } else if (name == "authorization") {
            request.authorization = value;
        }
    }
    if (hosts > 1 || (hosts == 0 && !http10))
        return bad(400,
                   hosts > 1 ? QStringLiteral("the request has more than one Host field")
                             : QStringLiteral("an HTTP/1.1 request must have a Host field"));
    request.keepAlive = http10 ? keepAliveAsked && !closeAsked : !closeAsked;
    return std::nullopt;
}

} // namespace

HttpParse parseHttpRequest(QByteArrayView bytes, qsizetype scannedFrom)
{
    // Empty lines before a request are allowed (RFC 9112, 2.2).
    qsizetype start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    const HeadEnd head = findHeadEnd(bytes, start, scannedFrom);
    if (head.end < 0) {
        if (bytes.size() - start > kMaxRequestHead)
            return bad(431, QStringLiteral("the request's head is longer than %1 bytes").arg(kMaxRequestHead));
        HttpParse more;
        more.consumed = start;
        more.scanned = head.scanned;
        return more;
    }

    QList<QByteArray> lines = bytes.sliced(start, head.end - start).toByteArray().split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    HttpParse parse;
    parse.state = HttpParse::State::Complete;
    parse.consumed = head.consumed;
    bool http10 = false;
    if (std::optional<HttpParse> refused = readRequestLine(lines.takeFirst(), parse.request, http10))
        return *refused;
    if (std::optional<HttpParse> refused = readHeaders(lines, http10, parse.request))
        return *refused;
    return parse;
}

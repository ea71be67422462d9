/*
 * Turns the method, request target and scrape timeout header of one HTTP request into an
 * ExportRequest, without any state kept between calls. parseExportRequest() checks the method, the
 * length, the URL's form and the path in that order, and the first check that fails decides the
 * status. Only /probe has its query read, by probeRequest(), which also works out how long the
 * probe may take.
 */
#include "exportrequest.h"

#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace {

// The kind stays at its default, Error, so setting the status and reason is enough to make a
// refusal.
ExportRequest error(int status, const QString &reason)
{
    ExportRequest request;
    request.status = status;
    request.reason = reason;
    return request;
}

// Seconds as Prometheus writes them ("10", "9.5"), as a time; nothing when
// they are no positive number.
std::optional<std::chrono::milliseconds> seconds(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 86400)
        return std::nullopt;
    // Fractions of a millisecond are cut off: "9.5" gives 9500 ms and "0.0004" gives 0 ms, which
    // the clamp in probeRequest() raises to the shortest limit.
    return std::chrono::milliseconds(qint64(value * 1000));
}

ExportRequest notAllowed(const QString &reason, const QByteArray &allow)
{
    ExportRequest request = error(405, reason);
    request.allow = allow;
    return request;
}

// A probe's errors are counted with the probes.
ExportRequest probeError(int status, const QString &reason)
{
    ExportRequest refused = error(status, reason);
    refused.forProbe = true;
    return refused;
}

// /probe?target=STATION[&timeout=SECONDS][&debug=true]
ExportRequest probeRequest(const QUrlQuery &query, const QByteArray &scrapeTimeout)
{
    // Keys and values are compared decoded, so a percent-encoded "target" counts too. Values are
    // gathered in lists so that a repeated key is refused rather than one of its values winning
    // unnoticed; other keys are ignored.
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    QStringList targets;
    QStringList timeouts;
    QStringList debugs;
    for (const auto &[key, value] : items) {
        if (key == u"target")
            targets.append(value);
        else if (key == u"timeout")
            timeouts.append(value);
        else if (key == u"debug")
            debugs.append(value);
    }
    if (debugs.size() > 1 || (debugs.size() == 1 && debugs.first() != u"true" && debugs.first() != u"false"))
        return probeError(400, QStringLiteral("debug is true or false, once"));
    if (targets.size() != 1 || targets.first().trimmed().isEmpty())
        return probeError(400, QStringLiteral("a probe takes one target: /probe?target=STATION"));
    if (targets.first().size() > kMaxTargetLength)
        return probeError(400, QStringLiteral("the target is longer than %1 characters").arg(kMaxTargetLength));
    if (timeouts.size() > 1)
        return probeError(400, QStringLiteral("a probe takes at most one timeout"));

    std::chrono::milliseconds limit = kDefaultProbeLimit;
    if (!scrapeTimeout.isEmpty()) {
        const std::optional<std::chrono::milliseconds> scrape = seconds(QString::fromLatin1(scrapeTimeout));
        if (!scrape)
            return probeError(400, QStringLiteral("X-Prometheus-Scrape-Timeout-Seconds is not a number of seconds"));
        // May come out negative: a header of "10" leaves 9500 ms, but "0.3" leaves -200 ms. The
        // clamp at the end mends that, so limit must not be used before it.
        limit = *scrape - kScrapeMargin;
    }
    if (!timeouts.isEmpty()) {
        const std::optional<std::chrono::milliseconds> asked = seconds(timeouts.first());
        if (!asked)
            return probeError(400, QStringLiteral("timeout must be a number of seconds more than 0"));
        // Never past the scrape's own timeout: the answer would come to no one.
        limit = scrapeTimeout.isEmpty() ? *asked : std::min(limit, *asked);
    }
    ExportRequest request;
    request.kind = ExportRequest::Kind::Probe;
    request.forProbe = true;
    // value(0) gives an empty string when debug was not asked, which reads as false.
    request.debug = debugs.value(0) == u"true";
    request.target = targets.first();
    // With a header of "10" and timeout=30 the limit is min(9500, 30000) = 9500 ms; with
    // timeout=90 and no header, 90000 is cut to 60000 ms.
    request.limit = std::clamp(limit, kShortestProbeLimit, kLongestProbeLimit);
    return request;
}

} // namespace

ExportRequest parseExportRequest(const QByteArray &method, const QByteArray &url, const QByteArray &scrapeTimeout)
{
    // The methods of RFC 9110 and PATCH are known, if not all taken here.
    static const QByteArrayList kKnown = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                          "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    // Methods are compared with case, so "get" is answered 501. The name is cut before it is
    // echoed, since its length has not been checked.
    if (!kKnown.contains(method))
        return error(501, QStringLiteral("the method %1 is not known here").arg(QString::fromLatin1(method.left(32))));
    // Tested before QUrl parses it, which bounds the work spent on a long target.
    if (url.size() > kMaxUrlLength)
        return error(414, QStringLiteral("the request is longer than %1 characters").arg(kMaxUrlLength));
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    // A target such as "//host/metrics" counts as relative although it names a host, hence the
    // separate host test.
    if (!parsed.isValid() || !parsed.isRelative() || !parsed.host().isEmpty())
        return error(400, QStringLiteral("the request's path is not a valid URL path"));
    const QString path = parsed.path();
    // What a load balancer or Kubernetes probes, as every exporter answers it.
    const bool health = path == u"/-/healthy" || path == u"/-/ready";
    // A reload changes what is in force: never on a GET that a crawler or a
    // prefetch might make.
    if (path == u"/-/reload") {
        if (method != "POST" && method != "PUT")
            return notAllowed(QStringLiteral("a reload is asked with POST"), "POST, PUT");
        ExportRequest request;
        request.kind = ExportRequest::Kind::Reload;
        return request;
    }
    // Comes before the method test, so a POST to an unknown path is answered 404 and not 405.
    if (path != u"/probe" && path != u"/metrics" && path != u"/" && !health)
        return error(404,
                     QStringLiteral("there is nothing at %1: ask /probe?target=STATION, /metrics or /-/healthy")
                         .arg(path.left(100)));
    if (method != "GET" && method != "HEAD")
        return notAllowed(QStringLiteral("only GET and HEAD are answered"), "GET, HEAD");
    // These pages go by the path alone: a query after /metrics is ignored.
    if (path != u"/probe") {
        ExportRequest request;
        request.kind = path == u"/metrics" ? ExportRequest::Kind::Metrics
            : health                       ? ExportRequest::Kind::Health
                                           : ExportRequest::Kind::LandingPage;
        return request;
    }

    return probeRequest(QUrlQuery(parsed), scrapeTimeout);
}

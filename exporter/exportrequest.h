#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// What one HTTP request asks of the exporter, read without a socket: a probe
// of a station, the exporter's own metrics, its health or landing page, a
// reload of its files (POST /-/reload), or an error to answer with.
struct ExportRequest
{
    enum class Kind { Probe, Metrics, Health, LandingPage, Reload, Error };

    Kind kind = Kind::Error;
    QString target;                     // Probe: the station, as given
    std::chrono::milliseconds limit{0}; // Probe: how long it may take
    bool forProbe = false;              // a request of /probe, taken or refused
    bool debug = false;                 // Probe: debug=true, the probe's log in plain text
    int status = 0;                     // Error: the HTTP status
    QByteArray allow;                   // Error 405: the methods the path takes
    QString reason;                     // Error: why, for whoever asked
};

// Longest target taken: a host name is at most 253 characters; an IPv6
// address with its interface fits too.
inline constexpr int kMaxTargetLength = 255;
// Longest request target (path and query) taken.
inline constexpr int kMaxUrlLength = 4096;
// A probe's limit when neither the scrape nor the request gives one, the
// margin left of the scrape's own timeout, and the bounds of any limit.
inline constexpr std::chrono::milliseconds kDefaultProbeLimit{5000};
inline constexpr std::chrono::milliseconds kScrapeMargin{500};
inline constexpr std::chrono::milliseconds kShortestProbeLimit{100};
inline constexpr std::chrono::milliseconds kLongestProbeLimit{60000};

// method: "GET", ...; url: the request target as sent ("/probe?target=x");
// scrapeTimeout: the X-Prometheus-Scrape-Timeout-Seconds header, or empty.
ExportRequest parseExportRequest(const QByteArray &method, const QByteArray &url, const QByteArray &scrapeTimeout);

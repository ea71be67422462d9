#include "queryoutput.h"

#include "readabletext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString seconds(qint64 ms, int decimals)
{
    return QString::number(double(ms) / 1000.0, 'f', decimals);
}

QByteArray line(const QString &text)
{
    return text.toUtf8() + '\n';
}

// A monitoring engine reads one line, and what follows a '|' as performance
// data: the status text can hold neither a line break nor a '|'. Control
// characters are escaped already wherever station text is quoted.
QString statusText(QString text)
{
    text.replace(u'|', QStringLiteral("\\u007C"));
    text.replace(u'\n', QStringLiteral("\\u000A"));
    text.replace(u'\r', QStringLiteral("\\u000D"));
    return text;
}

QByteArray okOutput(const QueryOptions &options, const QueryResult &result)
{
    switch (options.format) {
    case QueryFormat::Text: {
        QByteArray out;
        for (const QString &field : result.fields)
            out += line(field);
        return out;
    }
    case QueryFormat::Json: {
        QJsonObject object;
        object.insert(QStringLiteral("station"), options.station);
        object.insert(QStringLiteral("address"), displayAddress(result.from));
        object.insert(QStringLiteral("elapsed_ms"), result.elapsedMs);
        object.insert(QStringLiteral("attempts"), result.attempts);
        object.insert(QStringLiteral("fields"), QJsonArray::fromStringList(result.fields));
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    case QueryFormat::Nagios:
        return line(QStringLiteral("SOH OK - %1 fields from %2 in %3 ms | time=%4s;;;0 fields=%1")
                        .arg(QString::number(result.fields.size()), displayAddress(result.from),
                             QString::number(result.elapsedMs), seconds(result.elapsedMs, 3)));
    }
    return QByteArray();
}

} // namespace

QueryOutput formatQueryResult(const QueryOptions &options, const QueryResult &result)
{
    QueryOutput output;
    switch (result.status) {
    case QueryStatus::Ok: output.standardOutput = okOutput(options, result); break;
    case QueryStatus::Critical: {
        const QString message = QStringLiteral("no reply from %1 after %2 in %3 s")
                                    .arg(quoted(options.station),
                                         result.attempts == 1 ? QStringLiteral("1 request")
                                                              : QStringLiteral("%1 requests").arg(result.attempts),
                                         seconds(result.elapsedMs, 1));
        if (options.format == QueryFormat::Nagios)
            output.standardOutput = line(QStringLiteral("SOH CRITICAL - ") + statusText(message));
        output.standardError = line(QStringLiteral("peer_a: ") + message);
        break;
    }
    case QueryStatus::Unknown:
        if (options.format == QueryFormat::Nagios)
            output.standardOutput = line(QStringLiteral("SOH UNKNOWN - ") + statusText(result.reason));
        output.standardError = line(QStringLiteral("peer_a: ") + result.reason);
        break;
    }
    return output;
}

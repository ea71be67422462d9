/*
 * Converts the texts that options carry into values, each function working only on its arguments.
 * Numbers go through Qt's conversions, which refuse trailing characters, and one outside its range
 * gives nothing rather than being clamped. fieldCheck() builds on fieldIndex(), and
 * parseListenAddress() on portNumber(). Field positions count from 1 in the text and from 0 in the
 * result.
 */
#include "optionvalues.h"

#include <QRegularExpression>

#include <utility>

std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    return ok && number >= low && number <= high ? std::optional<int>(number) : std::nullopt;
}

std::optional<quint16> portNumber(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked before narrowing, as 65536 would wrap to port 0 in a quint16.
    return ok && port <= 65535 ? std::optional<quint16>(quint16(port)) : std::nullopt;
}

std::optional<int> fieldIndex(const QString &field, const QStringList &names)
{
    bool number = false;
    const int position = field.toInt(&number);
    // A number is always a position and never looked up as a name: "3" gives 2, "0" gives nothing.
    if (number)
        return position >= 1 && position <= kMaxFieldPosition ? std::optional<int>(position - 1) : std::nullopt;
    // An empty field must not reach indexOf(): in the names "a,,b" it would match the unnamed
    // field at index 1.
    const qsizetype named = field.isEmpty() ? -1 : names.indexOf(field);
    return named >= 0 ? std::optional<int>(int(named)) : std::nullopt;
}

std::optional<FieldCheck> fieldCheck(FieldCheck::Kind kind, const QString &option, const QString &value,
                                     const QStringList &names, QString &error)
{
    // Splits at the first '=', so the text after it may contain more: "state=a=b" expects "a=b".
    const qsizetype equals = value.indexOf(u'=');
    const QString field = value.left(equals);
    // The clock's offset is judged as a field is, by --warning and --critical.
    const bool clock = field == u"clock_offset" && !names.contains(field) && kind != FieldCheck::Kind::Expect;
    const std::optional<int> index =
        equals < 0 ? std::nullopt : (clock ? std::optional<int>(kClockOffsetField) : fieldIndex(field, names));
    if (!index) {
        error = QStringLiteral("--%1 takes FIELD=%2, FIELD a position from 1 to %3 or a name given by --names")
                    .arg(option, kind == FieldCheck::Kind::Expect ? QStringLiteral("TEXT") : QStringLiteral("RANGE"))
                    .arg(kMaxFieldPosition);
        return std::nullopt;
    }
    FieldCheck check;
    check.kind = kind;
    check.field = *index;
    const QString rest = value.mid(equals + 1);
    if (kind == FieldCheck::Kind::Expect) {
        check.expected = rest.trimmed();
        return check;
    }
    QString why;
    const std::optional<ThresholdRange> range = parseThresholdRange(rest, why);
    if (!range) {
        error = QStringLiteral("--%1 %2: %3").arg(option, field, why);
        return std::nullopt;
    }
    check.range = *range;
    return check;
}

std::optional<QStringList> fieldNames(const QString &value, QString &error)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]*$"));
    const QStringList names = value.split(u',');
    for (const QString &name : names) {
        bool number = false;
        // A name such as "12" is refused because fieldIndex() would read it as position 12.
        name.toInt(&number);
        if (!plain.match(name).hasMatch() || number) {
            error = QStringLiteral("--names takes names of letters, digits, '_', '.' and '-' (not a number alone), "
                                   "separated by commas");
            return std::nullopt;
        }
        // Empty names may repeat, since each only leaves a field unnamed.
        if (!name.isEmpty() && names.count(name) > 1) {
            error = QStringLiteral("--names gives %1 twice").arg(name);
            return std::nullopt;
        }
    }
    return names;
}

bool parseListenAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    // The last colon is the one before the port: "[::1]:9850" splits into "[::1]" and "9850". A
    // result of 0 means an empty host.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(u':'))
        return false; // IPv6 goes in brackets
    const std::optional<quint16> number = portNumber(text.mid(colon + 1));
    // setAddress() takes only a literal IP address and looks no name up. port is written last,
    // after both parts have passed.
    if (!number || !address.setAddress(host))
        return false;
    port = *number;
    return true;
}

std::optional<QStringList> userNames(const QString &value, QString &error)
{
    // Not looked up here: a service's dynamic user exists only while it runs.
    static const QRegularExpression userName(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,31}\\$?$"));
    QStringList users;
    for (const QString &user : value.split(u',')) {
        if (!userName.match(user.trimmed()).hasMatch()) {
            error = QStringLiteral("--share-port-with takes user names or numbers separated by commas: not \"%1\"")
                        .arg(user.trimmed().left(40));
            return std::nullopt;
        }
        users.append(user.trimmed());
    }
    return users;
}

std::optional<QueryFormat> formatNamed(const QString &name)
{
    if (name == u"text")
        return QueryFormat::Text;
    if (name == u"json")
        return QueryFormat::Json;
    if (name == u"nagios")
        return QueryFormat::Nagios;
    return std::nullopt;
}

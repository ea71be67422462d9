#include "stationaddress.h"

#include <QStringList>

namespace {

bool isStrictIPv4(QStringView text)
{
    int parts = 0;
    qsizetype pos = 0;
    while (true) {
        const qsizetype dot = text.indexOf(u'.', pos);
        const QStringView part = dot < 0 ? text.mid(pos) : text.mid(pos, dot - pos);
        if (part.isEmpty() || part.size() > 3)
            return false;
        if (part.size() > 1 && part.front() == u'0')
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return false;
        ++parts;
        if (dot < 0)
            break;
        pos = dot + 1;
    }
    return parts == 4;
}

StationAddress refused(const QString &text, const QString &why)
{
    return StationAddress{QHostAddress(), QStringLiteral("station address \"%1\" %2").arg(text, why)};
}

} // namespace

StationAddress parseStationAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return StationAddress{QHostAddress(), QStringLiteral("the station address is empty")};

    const QString notAnAddress = QStringLiteral("is not an IPv4 address (four numbers 0-255, such as 192.168.1.20) "
                                                "or an IPv6 address");

    if (!trimmed.contains(u':')) {
        if (!isStrictIPv4(trimmed))
            return refused(text, notAnAddress);
        return StationAddress{QHostAddress(trimmed), QString()};
    }

    // IPv6. An embedded IPv4 tail ("::ffff:1.2.3.4") must be strict as well.
    const qsizetype lastColon = trimmed.lastIndexOf(u':');
    const QStringView tail = QStringView(trimmed).mid(lastColon + 1);
    const qsizetype scope = tail.indexOf(u'%');
    const QStringView tailAddress = scope < 0 ? tail : tail.left(scope);
    if (tailAddress.contains(u'.') && !isStrictIPv4(tailAddress))
        return refused(text, notAnAddress);

    QHostAddress address;
    if (!address.setAddress(trimmed) || address.protocol() != QAbstractSocket::IPv6Protocol)
        return refused(text, notAnAddress);
    return StationAddress{address, QString()};
}

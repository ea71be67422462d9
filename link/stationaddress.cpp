/*
 * Sorts the text typed for a station into a literal address, a host name or a refusal that
 * explains the mistake. parseStationAddress() goes by the characters: a colon leads to IPv6,
 * digits and dots alone to strict IPv4, and the rest to the host name rules. A name is checked
 * only for its form here; once it has been looked up, usableAddresses() sifts the answer. Typed
 * addresses and looked-up ones both go through unusableAddressReason(), so the same rules hold for
 * both.
 */
#include "stationaddress.h"

#include "linkconstants.h"
#include "readabletext.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// An empty text passes too, so the callers make sure there is something in it first.
bool isDigitsAndDots(QStringView text)
{
    for (const QChar c : text) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

// Refusal of digits and dots that are not a strict IPv4 address, with the
// mistake named; an empty text when it is a strict address.
QString ipv4Mistake(const QString &text)
{
    // Empty parts are kept, so "1..2.3" has four parts and gets the message about an empty number,
    // not the one about the count.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) {
        return QStringLiteral("%1 has %2 numbers, and an IPv4 address has four, such as 192.168.1.20")
            .arg(quoted(text), QString::number(parts.size()));
    }
    QStringList written;
    bool leadingZeros = false;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return QStringLiteral("%1 has an empty number: an IPv4 address is four numbers 0-255 with dots "
                                  "between them, such as 192.168.1.20")
                .arg(quoted(text));
        // The length is tested first because toInt() gives 0 for a number too large for int, and
        // 99999999999 would then pass as in range.
        if (part.size() > 3 || part.toInt() > 255) {
            return QStringLiteral("%1 has a number above 255 (%2): each of the four numbers is 0 to 255")
                .arg(quoted(text), quoted(part, 12));
        }
        leadingZeros = leadingZeros || (part.size() > 1 && part.front() == u'0');
        written.append(QString::number(part.toInt()));
    }
    if (leadingZeros) {
        return QStringLiteral("%1 has numbers with leading zeros, which some systems read as octal: write %2")
            .arg(quoted(text), written.join(u'.'));
    }
    return QString();
}

bool isHostName(const QString &text)
{
    // A trailing dot only says that the name is complete.
    const QString name = text.endsWith(u'.') ? text.chopped(1) : text;
    if (name.size() > 253)
        return false;
    // A label has at most 1 + 61 + 1 = 63 characters, the DNS limit, with hyphens only inside. The
    // empty label that two dots in a row leave does not match.
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\z"));
    const QStringList labels = name.split(u'.');
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // A last label that is a number ("0x7f.0.0.1", "host.10") names no host:
    // the resolver would read the whole as some IPv4 address.
    static const QRegularExpression number(QStringLiteral("\\A(0[xX][0-9A-Fa-f]*|[0-9]+)\\z"));
    return !number.match(labels.last()).hasMatch();
}

StationAddress refused(const QString &error)
{
    StationAddress station;
    station.error = error;
    return station;
}

StationAddress literal(const QHostAddress &address)
{
    const QString reason = unusableAddressReason(address);
    if (!reason.isEmpty())
        return refused(reason);
    StationAddress station;
    station.kind = StationAddress::Kind::Literal;
    station.address = address;
    return station;
}

StationAddress named(const QString &name)
{
    StationAddress station;
    station.kind = StationAddress::Kind::Name;
    station.name = name;
    return station;
}

StationAddress parseIPv6(const QString &text)
{
    // The %eth0 in the example stays as written, since arg() replaces only a % that a number
    // follows.
    const QString notAnAddress =
        QStringLiteral("%1 is not an IPv6 address (such as 2001:db8::20, or fe80::1%eth0 with its interface)")
            .arg(quoted(text));
    const qsizetype percent = text.indexOf(u'%');
    const QString address = percent < 0 ? text : text.left(percent);
    const QString scope = percent < 0 ? QString() : text.mid(percent + 1);

    // An embedded IPv4 tail ("::ffff:1.2.3.4") must be strict as well.
    const QString tail = address.mid(address.lastIndexOf(u':') + 1);
    // The order matters: ipv4Mistake() expects digits, and toInt() would turn a part such as "1a"
    // into 0 and let it through. A tail without a dot is plain IPv6 and skips both tests.
    if (tail.contains(u'.') && (!isDigitsAndDots(tail) || !ipv4Mistake(tail).isEmpty()))
        return refused(notAnAddress);

    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return refused(notAnAddress);
    if (percent >= 0) {
        bool numeric = false;
        const uint number = scope.toUInt(&numeric);
        const int index = numeric ? int(number) : QNetworkInterface::interfaceIndexFromName(scope);
        // An unknown interface name gives 0, and a number beyond the range of int, such as
        // 3000000000, turns negative, so both are refused here together with %0.
        if (scope.isEmpty() || index <= 0) {
            return refused(QStringLiteral("%1 names no network interface of this machine after \"%\" "
                                          "(such as fe80::1%eth0)")
                               .arg(quoted(text)));
        }
        // The zone is stored as a number even when a name was typed: if eth0 has index 2,
        // fe80::1%eth0 becomes fe80::1%2.
        parsed.setScopeId(QString::number(index));
    }
    return literal(parsed);
}

} // namespace

QString unusableAddressReason(const QHostAddress &address)
{
    const QString shown = quoted(address.toString());
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4 ? v4 == 0 : address == QHostAddress(QHostAddress::AnyIPv6)) {
        return QStringLiteral("%1 stands for \"any address\", and no station answers from it: type the "
                              "station's own address")
            .arg(shown);
    }
    if (address.isMulticast()) {
        return QStringLiteral("%1 is a multicast address, and a station answers from its own address, so every "
                              "reply would be dropped: type the station's own address")
            .arg(shown);
    }
    if (isV4 && v4 == 0xffffffffu) {
        return QStringLiteral("%1 is the broadcast address, and a station answers from its own address, so "
                              "every reply would be dropped: type the station's own address")
            .arg(shown);
    }
    return QString();
}

StationAddress parseStationAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return refused(QStringLiteral("the station address is empty: type the station's IPv4 or IPv6 address "
                                      "or its name"));

    if (trimmed.contains(u':')) {
        // "192.168.1.20:50000" or "station7:50000": a port after the address.
        static const QRegularExpression withPort(QStringLiteral("\\A([^:]+):(\\d{1,5})\\z"));
        const QRegularExpressionMatch port = withPort.match(trimmed);
        // The part before the port may hold no colon, so an IPv6 address, which has at least two,
        // does not match and goes on to parseIPv6().
        if (port.hasMatch()) {
            return refused(QStringLiteral("%1 has a port after the address, and the station always listens on "
                                          "port %2: type only %3")
                               .arg(quoted(trimmed), QString::number(kStationPort), quoted(port.captured(1))));
        }
        return parseIPv6(trimmed);
    }

    if (isDigitsAndDots(trimmed)) {
        const QString mistake = ipv4Mistake(trimmed);
        if (!mistake.isEmpty())
            return refused(mistake);
        // Only four plain decimal numbers get this far, so short forms such as 127.1 are not left
        // to QHostAddress to interpret.
        return literal(QHostAddress(trimmed));
    }

    // A name in Unicode ("bücher.example") is looked up in its ASCII form
    // ("xn--bcher-kva.example"), and must be a host name in that form.
    const bool unicode = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() > 0x7f; });
    if (unicode) {
        const QString ascii = QString::fromLatin1(QUrl::toAce(trimmed, QUrl::IgnoreIDNWhitelist));
        // toAce() returns nothing for a name it cannot convert. The length limits are applied to
        // the ASCII form, which is the one looked up.
        if (ascii.isEmpty() || !isHostName(ascii)) {
            return refused(QStringLiteral("%1 is not a host name, not even written in ASCII (xn--) form: type the "
                                          "station's address, or its name in letters, digits and hyphens")
                               .arg(quoted(trimmed)));
        }
        return named(ascii);
    }

    if (!isHostName(trimmed)) {
        return refused(QStringLiteral("%1 is not an IPv4 address (four numbers 0-255, such as 192.168.1.20), an "
                                      "IPv6 address or a host name (letters, digits and hyphens in parts "
                                      "between dots)")
                           .arg(quoted(trimmed)));
    }
    return named(trimmed);
}

QList<QHostAddress> usableAddresses(const ResolvedHost &answer, QString *why)
{
    QList<QHostAddress> usable;
    QString unusable;
    // The usable addresses keep the order of the answer; of the reasons against the others, the
    // last one found is kept.
    for (const QHostAddress &address : answer.addresses) {
        const QString reason = unusableAddressReason(address);
        if (reason.isEmpty())
            usable.append(address);
        else
            unusable = reason;
    }
    if (why && usable.isEmpty()) {
        if (!answer.error.isEmpty())
            *why = answer.error;
        else if (unusable.isEmpty())
            *why = QStringLiteral("the name has no address");
        else
            *why = QStringLiteral("it was found only at an address no station can answer from: %1").arg(unusable);
    }
    return usable;
}

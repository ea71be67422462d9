// Fuzzes the strict reading of station addresses against a reference
// written another way, and checks that what is taken is what was typed.

#include "stationaddress.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool referenceIPv4(const QString &text)
{
    static const QRegularExpression strict(QStringLiteral(
        "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    return strict.match(text).hasMatch();
}

bool digitsAndDots(const QString &text)
{
    for (const QChar c : text) {
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const StationAddress parsed = parseStationAddress(text);

    // Exactly one of: an address, a name, a reason.
    check(parsed.isValid() == parsed.error.isEmpty());
    check((parsed.kind == StationAddress::Kind::Literal) == !parsed.address.isNull());
    check((parsed.kind == StationAddress::Kind::Name) == !parsed.name.isEmpty());
    // A refusal quotes what was typed readably and stays short.
    check(parsed.error.size() < 1000);
    for (const QChar c : parsed.error)
        check(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);

    const QString trimmed = text.trimmed();
    if (digitsAndDots(trimmed)) {
        // Digits and dots: exactly the strict dotted form, never looked up,
        // and the address is the one written.
        check(parsed.kind != StationAddress::Kind::Name);
        if (parsed.isValid()) {
            check(referenceIPv4(trimmed));
            check(parsed.address.protocol() == QAbstractSocket::IPv4Protocol);
            check(parsed.address.toString() == trimmed);
        } else {
            check(!referenceIPv4(trimmed) || !unusableAddressReason(QHostAddress(trimmed)).isEmpty());
        }
    } else if (parsed.kind == StationAddress::Kind::Literal) {
        // IPv6: the address reads back to itself (its scope as a number).
        check(parsed.address.protocol() == QAbstractSocket::IPv6Protocol);
        const StationAddress again = parseStationAddress(parsed.address.toString());
        check(again.kind == StationAddress::Kind::Literal && again.address == parsed.address);
    } else if (parsed.kind == StationAddress::Kind::Name) {
        // A name is the trimmed text, or for text in Unicode its ASCII (xn--)
        // form, of letters, digits, hyphens and dots only, 253 characters at
        // most besides a trailing dot.
        const bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() < 0x80; });
        check(parsed.name == (ascii ? trimmed : QString::fromLatin1(QUrl::toAce(trimmed, QUrl::IgnoreIDNWhitelist))));
        check(parsed.name.size() - (parsed.name.endsWith(u'.') ? 1 : 0) <= 253);
        for (const QChar c : parsed.name)
            check(c == u'-' || c == u'.' || (c < u'\x80' && c.isLetterOrNumber()));
    }
    return 0;
}

// Fuzzes the strict reading of station addresses against a reference
// written another way, and checks that what is taken is what was typed.

#include "stationaddress.h"

#include <QRegularExpression>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const StationAddress parsed = parseStationAddress(text);

    check(parsed.isValid() != parsed.address.isNull());
    check(parsed.isValid() == parsed.error.isEmpty());

    const QString trimmed = text.trimmed();
    if (!trimmed.contains(u':')) {
        // IPv4: exactly the strict dotted form, and the address is the one written.
        check(parsed.isValid() == referenceIPv4(trimmed));
        if (parsed.isValid()) {
            check(parsed.address.protocol() == QAbstractSocket::IPv4Protocol);
            check(parsed.address.toString() == trimmed);
        }
    } else if (parsed.isValid()) {
        // IPv6: the address reads back to itself.
        check(parsed.address.protocol() == QAbstractSocket::IPv6Protocol);
        const StationAddress again = parseStationAddress(parsed.address.toString());
        check(again.isValid() && again.address == parsed.address);
    }
    return 0;
}

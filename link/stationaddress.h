#pragma once

#include <QHostAddress>
#include <QString>

// Strict reading of a station address as typed by the operator.
//
// Only numeric IPv4 (four decimal parts 0-255, no leading zeros) and IPv6
// literals are taken. QHostAddress alone also accepts shorthand, hex and octal
// IPv4 forms ("1.2.3", "0x7f.1", "010.0.0.1") and silently turns them into
// other hosts; those are refused here. Spaces around the address are ignored.
struct StationAddress
{
    QHostAddress address; // null when the text is not usable
    QString error;        // why it is not usable, for the operator

    bool isValid() const { return error.isEmpty(); }
};

StationAddress parseStationAddress(const QString &text);

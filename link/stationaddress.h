#pragma once

#include "hostresolver.h"

#include <QHostAddress>
#include <QList>
#include <QString>

// Strict reading of a station address as typed by the operator.
//
// Taken are: a numeric IPv4 address (four decimal numbers 0-255, no leading
// zeros); an IPv6 literal, with an interface as its scope if it has one
// ("fe80::1%eth0" or "fe80::1%2"); and any other host name (letters, digits
// and hyphens in dot-separated labels of at most 63 characters, 253 in all),
// to be looked up. QHostAddress and the system resolver would also take
// shorthand, hex and octal IPv4 forms ("1.2.3", "0x7f.1", "010.0.0.1") and
// silently turn them into other hosts; text of digits and dots that is not a
// strict IPv4 address is refused. So are addresses no station can answer
// from: unspecified, multicast and broadcast. Spaces around the text are
// ignored. Every refusal says why, and what to type instead.
struct StationAddress
{
    enum class Kind { Refused, Literal, Name };

    Kind kind = Kind::Refused;
    QHostAddress address; // Literal: the address, its scope as an interface index
    QString name;         // Name: the host name to look up
    QString error;        // Refused: why, for the operator

    bool isValid() const { return kind != Kind::Refused; }
};

StationAddress parseStationAddress(const QString &text);

// Why no station can answer from this address (unspecified, multicast,
// broadcast), or an empty text when one can.
QString unusableAddressReason(const QHostAddress &address);

// The addresses of a name's answer that a station can answer from; why there
// are none, in why.
QList<QHostAddress> usableAddresses(const ResolvedHost &answer, QString *why = nullptr);

#pragma once

#include "fieldcheck.h"
#include "linkconstants.h"
#include "queryoptions.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The values the options take, read from their text. Each returns the value,
// or nothing when the text is not one; those that can fail in more than one
// way say why in error, naming the option.

// A reply has at most as many fields as a datagram has bytes.
inline constexpr int kMaxFieldPosition = kMaxDatagramSize;

std::optional<int> wholeNumber(const QString &text, int low, int high);
std::optional<quint16> portNumber(const QString &text);

// The field that FIELD names: a position counted from 1, or a name of --names.
std::optional<int> fieldIndex(const QString &field, const QStringList &names);

// --warning, --critical or --expect's FIELD=VALUE (option is the option's
// long name).
std::optional<FieldCheck> fieldCheck(FieldCheck::Kind kind, const QString &option, const QString &value,
                                     const QStringList &names, QString &error);

// --names: labels for performance data too, so plain ones; empty to skip a field.
std::optional<QStringList> fieldNames(const QString &value, QString &error);

// "127.0.0.1:9850", "[::1]:9850": an IP address, never a name, and a port.
bool parseListenAddress(const QString &text, QHostAddress &address, quint16 &port);

// --share-port-with: user names or numbers, separated by commas.
std::optional<QStringList> userNames(const QString &value, QString &error);

// --format's value.
std::optional<QueryFormat> formatNamed(const QString &name);

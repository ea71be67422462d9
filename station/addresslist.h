#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Addresses as the simulator's options give them: addresses and FIRST-LAST
// ranges of IPv4 addresses, separated by commas ("127.0.1.1-127.0.1.20,::1").
// Returns false with the reason in error; at most maxCount addresses.
bool parseAddressList(const QString &text, qsizetype maxCount, QList<QHostAddress> &addresses, QString &error);

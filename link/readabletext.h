#pragma once

#include <QHostAddress>
#include <QString>

// Text for the operator to read in a message.

// An address as the operator reads it: IPv4 as a.b.c.d, even when it came
// IPv4-mapped.
QString displayAddress(const QHostAddress &address);

// The text as a message may quote it: in quotes, control, invisible and
// direction-changing characters written as \uXXXX, and cut with "…" once
// maxLength characters are shown.
QString quoted(const QString &text, int maxLength = 80);

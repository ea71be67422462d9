#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// What the system resolver said of a host name.
struct ResolvedHost
{
    QList<QHostAddress> addresses;
    QString error; // empty when the name was found
};

// Looks a host name up with the system resolver (hosts file, name servers),
// blocking until it answers: call it off the event loop's thread. A name in
// Unicode is looked up in its ASCII (xn--) form.
ResolvedHost resolveHost(const QString &name);

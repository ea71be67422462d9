#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Where the process that holds a UDP port listens for the other peer A
// processes on this machine, and how either end learns which user runs the
// other. Platform code; sharing is offered only where both can be done.

// The user this process runs as.
uint thisUserId();
// A user's number from its name (or its number written out); none when the
// system knows no such user now.
std::optional<uint> userIdOf(const QString &user);
// The user's name, or its number where it has none.
QString userNameOf(uint uid);

// The local socket's name for a port held by the user uid. On Linux a name of
// the network namespace's own (an abstract socket: the port is that
// namespace's too); elsewhere a path in a folder that only this user may
// enter (made if missing, refused if anyone else owns it or may write in
// it), so that only this user's port can be shared there. Empty where the
// port cannot be shared here.
QString portShareName(quint16 port, uint uid);
// Whether those names are abstract ones (QLocalServer::AbstractNamespaceOption).
bool portShareNameIsAbstract();
// The users whose peer A listens for a port here now (Linux: from the
// system's list of local sockets); empty where that cannot be told.
QList<uint> portShareListeners(quint16 port);

// The user of the process at the other end of a connected local socket.
std::optional<uint> peerUserId(qintptr localSocketDescriptor);

#pragma once

#include <QString>
#include <QtGlobal>

// Where the process that holds a UDP port listens for the other peer A
// processes of the same user on this machine, and how either end checks that
// the other runs as that user. Platform code; sharing is offered only where
// both can be done.

// The local socket's name for a port. On Linux a name of the network
// namespace's own (an abstract socket: the port is that namespace's too);
// elsewhere a path in a folder that only this user may enter (made if
// missing, refused if anyone else owns it or may write in it). Empty where
// the port cannot be shared here.
QString portShareName(quint16 port);
// Whether that name is an abstract one (QLocalServer::AbstractNamespaceOption).
bool portShareNameIsAbstract();

// Whether the process at the other end of a connected local socket runs as
// this process's user.
bool runsAsThisUser(qintptr localSocketDescriptor);

#pragma once

#include <QString>
#include <QtGlobal>

// Where the process that holds a UDP port listens for the other peer A
// processes of the same user on this machine, and how either end checks that
// the other runs as that user. Platform code; sharing is offered only where
// both can be done.

// The local socket's name for a port: in a folder that only this user may
// enter (made if missing, refused if anyone else owns it or may write in it).
// Empty where the port cannot be shared here.
QString portShareName(quint16 port);

// Whether the process at the other end of a connected local socket runs as
// this process's user.
bool runsAsThisUser(qintptr localSocketDescriptor);

#pragma once

#include <QtGlobal>

// Datagrams the system dropped on the socket because its receive buffer was
// full, since the socket was made; -1 where the system does not tell (or
// the descriptor is not open).
qint64 socketDropCount(qintptr descriptor);

/*
 * Picks the DatagramSocket implementation at build time, so that callers depend on the interface
 * alone.
 */
#include "datagramsocket.h"

#if defined(PEERA_LINUX_FAST_PATH)
#include "linuxdatagramsocket.h"
#else
#include "qtdatagramsocket.h"
#endif

DatagramSocket *createDatagramSocket(QObject *parent)
{
#if defined(PEERA_LINUX_FAST_PATH)
    return new LinuxDatagramSocket(parent);
#else
    return new QtDatagramSocket(parent);
#endif
}

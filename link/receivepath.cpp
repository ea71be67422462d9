/*
 * Decides how datagrams are read on this platform and makes the matching socket.
 */
#include "receivepath.h"

#include "portabledatagramsocket.h"
#ifdef Q_OS_LINUX
#include "linuxdatagramsocket.h"
#endif

QList<ReceivePath> availableReceivePaths()
{
#ifdef Q_OS_LINUX
    // The order counts: defaultReceivePath() takes the first entry.
    return {ReceivePath::Recvmmsg, ReceivePath::Portable};
#else
    return {ReceivePath::Portable};
#endif
}

ReceivePath defaultReceivePath()
{
    const QList<ReceivePath> paths = availableReceivePaths();
    // The match is exact, so an unset variable or another spelling leads to the first path.
    if (qEnvironmentVariable("PEERA_RECEIVE_PATH") == receivePathName(ReceivePath::Portable))
        return ReceivePath::Portable;
    return paths.first();
}

QString receivePathName(ReceivePath path)
{
    return path == ReceivePath::Recvmmsg ? QStringLiteral("recvmmsg") : QStringLiteral("portable");
}

DatagramSocket *createDatagramSocket(ReceivePath path, QObject *parent)
{
#ifdef Q_OS_LINUX
    if (path == ReceivePath::Recvmmsg)
        return new LinuxDatagramSocket(parent);
#else
    Q_UNUSED(path);
#endif
    // Outside Linux this line serves both values, so Recvmmsg also gives the portable socket
    // there.
    return new PortableDatagramSocket(parent);
}

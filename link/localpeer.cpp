#include "localpeer.h"

#ifdef Q_OS_UNIX
#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#if defined(Q_OS_LINUX)

// An abstract socket's name is its network namespace's, as the port is.
QString portShareName(quint16 port)
{
    return QStringLiteral("peer-a-%1-udp-%2").arg(::geteuid()).arg(port);
}

bool portShareNameIsAbstract()
{
    return true;
}

#elif defined(Q_OS_UNIX)

QString portShareName(quint16 port)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/peer-a-" + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // This user's alone: owned by it, no one else may enter or write.
    struct stat info
    { };
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(folder) + QStringLiteral("/udp-%1").arg(port);
}

bool portShareNameIsAbstract()
{
    return false;
}

#else

// Windows: a named pipe's name is the machine's, and its other end is not
// checked here yet: the port is not shared.
QString portShareName(quint16)
{
    return {};
}

bool portShareNameIsAbstract()
{
    return false;
}

#endif

bool runsAsThisUser(qintptr localSocketDescriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred peer
    { };
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(localSocketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof(peer))
        return false;
    return peer.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(int(localSocketDescriptor), &uid, &gid) == 0 && uid == ::geteuid();
#else
    Q_UNUSED(localSocketDescriptor);
    return false;
#endif
}

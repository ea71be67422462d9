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

#ifdef Q_OS_UNIX

namespace {

// A folder of this user's alone: owned by it, no one else may enter or write.
bool isOwnPrivateFolder(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString portShareName(quint16 port)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/peer-a-" + QByteArray::number(::geteuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isOwnPrivateFolder(folder))
        return {};
    return QFile::decodeName(folder) + QStringLiteral("/udp-%1").arg(port);
}

bool runsAsThisUser(qintptr localSocketDescriptor)
{
    const int descriptor = int(localSocketDescriptor);
#ifdef Q_OS_LINUX
    struct ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer))
        return false;
    return peer.uid == ::geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return ::getpeereid(descriptor, &uid, &gid) == 0 && uid == ::geteuid();
#endif
}

#else

// Windows: a named pipe's name is the machine's, and its other end is not
// checked here yet: the port is not shared.
QString portShareName(quint16)
{
    return {};
}

bool runsAsThisUser(qintptr)
{
    return false;
}

#endif

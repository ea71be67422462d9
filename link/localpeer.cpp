/*
 * Tells local users apart and names the local socket through which a UDP port is shared. Linux
 * uses abstract names and can list their holders, other Unix systems use a path in a folder of the
 * user's own, and elsewhere the name is empty. An empty name or an empty optional means that there
 * is no answer, and callers must check for it.
 */
#include "localpeer.h"

#ifdef Q_OS_UNIX
#include <QDir>
#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifdef Q_OS_UNIX

uint thisUserId()
{
    return uint(::geteuid());
}

std::optional<uint> userIdOf(const QString &user)
{
    bool number = false;
    // Digits are taken as an id without asking the user database: "1000" gives 1000 even if no
    // such user exists.
    const uint uid = user.toUInt(&number);
    if (number)
        return uid;
    const QByteArray name = user.toLocal8Bit();
    struct passwd entry
    { };
    struct passwd *found = nullptr;
    QByteArray buffer(16384, '\0');
    // An unknown user is no error to getpwnam_r: it returns 0 and leaves found null, so both are
    // tested.
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return std::nullopt;
    return uint(found->pw_uid);
}

QString userNameOf(uint uid)
{
    struct passwd entry
    { };
    struct passwd *found = nullptr;
    QByteArray buffer(16384, '\0');
    // A user without an entry is shown by number, so the result is never an error.
    if (::getpwuid_r(uid_t(uid), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return QString::number(uid);
    // pw_name points into buffer, so it is copied out before the buffer goes.
    return QString::fromLocal8Bit(found->pw_name);
}

#else

uint thisUserId()
{
    return 0;
}

std::optional<uint> userIdOf(const QString &)
{
    return std::nullopt;
}

QString userNameOf(uint uid)
{
    return QString::number(uid);
}

#endif

#if defined(Q_OS_LINUX)

// An abstract socket's name is its network namespace's, as the port is.
QString portShareName(quint16 port, uint uid)
{
    // User 1000 and port 50001 give "peer-a-1000-udp-50001". portShareListeners() takes this form
    // apart, so the two must change together.
    return QStringLiteral("peer-a-%1-udp-%2").arg(uid).arg(port);
}

bool portShareNameIsAbstract()
{
    return true;
}

QList<uint> portShareListeners(quint16 port)
{
    // This network namespace's sockets (/proc/net is hidden with ProcSubset=pid).
    QFile list(QStringLiteral("/proc/self/net/unix"));
    // An unreadable list looks the same to the caller as one without holders.
    if (!list.open(QIODevice::ReadOnly))
        return {};
    // Each socket's line ends in its name: "@peer-a-UID-udp-PORT" for a
    // holder's, and for the connections it took in.
    const QByteArray prefix = " @peer-a-";
    const QByteArray suffix = "-udp-" + QByteArray::number(port);
    QList<uint> users;
    // A blank line still holds its line break, so only the end of the file or a read error gives
    // an empty one.
    for (QByteArray line = list.readLine(); !line.isEmpty(); line = list.readLine()) {
        line = line.trimmed();
        const qsizetype at = line.lastIndexOf(prefix);
        if (at < 0 || !line.endsWith(suffix))
            continue;
        bool number = false;
        // What lies between prefix and suffix is the user id. With the 9-character prefix at 50
        // and the 10-character suffix "-udp-50001", a line of 73 characters gives mid(59, 4), such
        // as "1000".
        const uint uid = line.mid(at + prefix.size(), line.size() - suffix.size() - at - prefix.size()).toUInt(&number);
        // A holder's connections carry its name too, so the same user can turn up on several
        // lines.
        if (number && !users.contains(uid))
            users.append(uid);
    }
    return users;
}

#elif defined(Q_OS_UNIX)

QString portShareName(quint16 port, uint uid)
{
    // Another user's folder would fail the ownership test below, so no name is made for it.
    if (uid != thisUserId())
        return {};
    const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/peer-a-" + QByteArray::number(uid);
    // A folder that exists already is accepted here and judged by the checks that follow.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // This user's alone: owned by it, no one else may enter or write.
    struct stat info
    { };
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR. Mode
    // 0700 passes, as 0700 & 077 is 0; 0750 leaves 050 and is refused.
    if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(folder) + QStringLiteral("/udp-%1").arg(port);
}

bool portShareNameIsAbstract()
{
    return false;
}

QList<uint> portShareListeners(quint16)
{
    // Holders are not listed on these systems, so empty does not mean that there are none.
    return {};
}

#else

// Windows: a named pipe's name is the machine's, and its other end is not
// checked here yet: the port is not shared.
QString portShareName(quint16, uint)
{
    return {};
}

bool portShareNameIsAbstract()
{
    return false;
}

QList<uint> portShareListeners(quint16)
{
    return {};
}

#endif

std::optional<uint> peerUserId(qintptr localSocketDescriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred peer
    { };
    socklen_t length = sizeof(peer);
    // The kernel writes back how much it filled in; any other length means that uid cannot be
    // relied on.
    if (::getsockopt(int(localSocketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof(peer))
        return std::nullopt;
    return uint(peer.uid);
#elif defined(Q_OS_UNIX)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(int(localSocketDescriptor), &uid, &gid) != 0)
        return std::nullopt;
    return uint(uid);
#else
    Q_UNUSED(localSocketDescriptor);
    return std::nullopt;
#endif
}

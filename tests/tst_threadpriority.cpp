#include "threadpriority.h"
#include "udpendpoint.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The receive thread's priority: raised as far as the system lets this user,
// and the endpoint tells whether it was.
class TestThreadPriority : public QObject
{
    Q_OBJECT
private slots:
    void nicenessWithinTheGrant_data();
    void nicenessWithinTheGrant();
    void raisedAsFarAsTheUserMay_data();
    void raisedAsFarAsTheUserMay();
    void endpointTellsItsReaderPriority();
};

namespace {

int ownNiceness()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// The niceness of this process's thread of that name, from /proc; 100 when
// there is none.
int threadNiceness(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return 100;
        // After the name in parentheses: state is field 3, nice field 19.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(16).toInt();
    }
    return 100;
}

} // namespace

void TestThreadPriority::nicenessWithinTheGrant_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<quint64>("niceLimit"); // RLIMIT_NICE: down to 20 - niceLimit
    QTest::addColumn<int>("raised");
    QTest::newRow("no grant, as by default") << 0 << quint64(0) << 0;
    QTest::newRow("a grant of less than the raise") << 0 << quint64(22) << -2;
    QTest::newRow("a grant of exactly the raise") << 0 << quint64(25) << -5;
    QTest::newRow("a grant of more") << 0 << quint64(40) << -5;
    QTest::newRow("unlimited") << 0 << quint64(RLIM_INFINITY) << -5;
    QTest::newRow("already low, up to the floor") << -18 << quint64(40) << -20;
    QTest::newRow("a grant above a nice thread") << 10 << quint64(12) << 8;
    QTest::newRow("a grant below where it is already") << -5 << quint64(22) << -5;
}

void TestThreadPriority::nicenessWithinTheGrant()
{
    QFETCH(int, current);
    QFETCH(quint64, niceLimit);
    QFETCH(int, raised);
    QCOMPARE(raisedNiceness(current, niceLimit), raised);
}

void TestThreadPriority::raisedAsFarAsTheUserMay_data()
{
    QTest::addColumn<int>("niceLimit"); // the user's RLIMIT_NICE; -1: this (privileged) user as it is
    QTest::newRow("a privileged user") << -1;
    QTest::newRow("an unprivileged user without a grant") << 0;
}

void TestThreadPriority::raisedAsFarAsTheUserMay()
{
    QFETCH(int, niceLimit);
    if (::geteuid() != 0)
        QSKIP("trying each user's grant needs root, to become an unprivileged user");
    const int base = ownNiceness();
    // Tried in a child that becomes an unprivileged user with that grant: it
    // tells, by its exit status, whether it was raised and to what.
    const pid_t child = ::fork();
    if (child == 0) {
        if (niceLimit >= 0) {
            const rlimit limit{rlim_t(niceLimit), rlim_t(niceLimit)};
            if (::setrlimit(RLIMIT_NICE, &limit) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        }
        const bool raised = raiseThisThreadPriority();
        ::_exit((raised ? 50 : 0) + (ownNiceness() + 20));
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QVERIFY2(WEXITSTATUS(status) != 99, "the child could not become an unprivileged user");
    const bool raised = WEXITSTATUS(status) >= 50;
    const int niceness = WEXITSTATUS(status) % 50 - 20;

    const int expected = niceLimit < 0 ? qMax(base - kNiceRaise, -20) : raisedNiceness(base, quint64(niceLimit));
    QCOMPARE(raised, expected < base);
    QCOMPARE(niceness, expected < base ? expected : base);
}

void TestThreadPriority::endpointTellsItsReaderPriority()
{
    UdpEndpoint endpoint(defaultReceivePath());
    QVERIFY(endpoint.bind(0));
    QVERIFY(endpoint.isReading());
    const int reader = threadNiceness("peer A replies");
    QVERIFY2(reader != 100, "no thread named for the reader");
    QCOMPARE(endpoint.readsAtRaisedPriority(), reader < ownNiceness());
    if (::geteuid() == 0)
        QVERIFY(endpoint.readsAtRaisedPriority());
}

QTEST_GUILESS_MAIN(TestThreadPriority)
#include "tst_threadpriority.moc"

// Measures the fleet query on loopback against the station simulator playing
// many stations, and prints one figure per line: the wall time, the largest
// resident size and the outcome of
//   - 10,000 stations that all answer, at --rate 10000;
//   - 1,000 stations of which 100 stay silent, at -t 2 and --rate 10000;
//   - the same 1,000 at the default rate;
//   - in nagios output, 10,000 answering stations that share one label, and
//     one station listed 40,000 times: what making each label unique and
//     matching replies to their places cost;
//   - 60,000 stations by name (sN.fleet.test, six names an address), where
//     it can run in a network namespace with a name server of its own
//     (as root; tests/isolated.sh): the CPU time shows what handling the
//     names costs.
// PEERA_BENCH_PEER_A names another peer_a to measure (an older build, say).

#include "../tests/fakenameserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr quint32 kFirstStation = 0x7f000801; // 127.0.8.1
constexpr int kStations = 10'000;
constexpr quint32 kFirstSilent = 0x7f003c01; // 127.0.60.1, where no station listens

struct Outcome
{
    double seconds = 0;
    double cpuSeconds = 0;
    double residentMiB = 0;
    int ok = 0;
    int critical = 0;
    int other = 0;
    QByteArray otherExample; // the first line that is neither ok nor critical
};

QString writeNames(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    for (int i = 0; i < count; ++i)
        file.write("s" + QByteArray::number(i) + ".fleet.test\n");
    return path;
}

// Stations as a fleet's list holds them: count lines of "ADDRESS LABEL",
// the addresses from the first answering station, `distinct` of them.
QString writeLabelled(const QString &path, int count, int distinct, const QByteArray &label)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    for (int i = 0; i < count; ++i)
        file.write(QHostAddress(kFirstStation + quint32(i % distinct)).toString().toLatin1() + ' ' + label + '\n');
    return path;
}

QString writeList(const QString &path, int answering, int silent)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    for (int i = 0; i < answering; ++i)
        file.write(QHostAddress(kFirstStation + quint32(i)).toString().toLatin1() + '\n');
    for (int i = 0; i < silent; ++i)
        file.write(QHostAddress(kFirstSilent + quint32(i)).toString().toLatin1() + " silent\n");
    return path;
}

// Runs peer_a with the arguments, its output in a file; the wall time and
// its largest resident size, from the system's own account of the process.
Outcome runFleet(const QStringList &arguments, const QString &outputPath)
{
    const QByteArray program = qEnvironmentVariable("PEERA_BENCH_PEER_A", QStringLiteral(PEER_A)).toLocal8Bit();
    std::vector<QByteArray> bytes{program};
    for (const QString &argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(bytes.size() + 1);
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start peer_a\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Outcome outcome;
    outcome.seconds = double(clock.nsecsElapsed()) / 1e9;
    outcome.residentMiB = double(usage.ru_maxrss) / 1024.0;
    outcome.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    QFile results(outputPath);
    if (results.open(QIODevice::ReadOnly)) {
        while (!results.atEnd()) {
            const QByteArray line = results.readLine();
            if (line.startsWith("SOH ")) // the nagios output's line for the fleet
                continue;
            if (line.contains(R"("status":"ok")") || line.contains(": OK - "))
                ++outcome.ok;
            else if (line.contains(R"("status":"critical")") || line.contains(": CRITICAL - "))
                ++outcome.critical;
            else if (++outcome.other == 1)
                outcome.otherExample = line.trimmed();
        }
    }
    return outcome;
}

void print(const char *what, const Outcome &outcome)
{
    std::printf("%s: %d ok, %d critical, %d other in %.2f s (CPU %.2f s), largest resident %.1f MiB\n", what,
                outcome.ok, outcome.critical, outcome.other, outcome.seconds, outcome.cpuSeconds, outcome.residentMiB);
    if (outcome.other > 0)
        std::printf("  the first other: %s\n", outcome.otherExample.left(300).constData());
}

} // namespace

int main(int argc, char *argv[])
{
    // Into a network namespace with a name server of our own where that can
    // be (as root), for the stations by name.
    if (!qEnvironmentVariableIsSet("PEERA_BENCH_ISOLATED") && geteuid() == 0) {
        qputenv("PEERA_BENCH_ISOLATED", "1");
        std::vector<char *> again{const_cast<char *>("sh"), const_cast<char *>(ISOLATED_SH)};
        for (int i = 0; i < argc; ++i)
            again.push_back(argv[i]);
        again.push_back(nullptr);
        execvp("sh", again.data());
    }
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(QStringLiteral(STATION_SIMULATOR),
                    {QStringLiteral("--address"),
                     QStringLiteral("%1-%2").arg(QHostAddress(kFirstStation).toString(),
                                                 QHostAddress(kFirstStation + kStations - 1).toString())});
    if (!simulator.waitForReadyRead(60000) || !simulator.readLine().startsWith("station simulator listening")) {
        std::fprintf(stderr, "the station simulator did not start\n");
        return 1;
    }
    const QString all = writeList(dir.filePath(QStringLiteral("all.txt")), kStations, 0);
    const QString someSilent = writeList(dir.filePath(QStringLiteral("some-silent.txt")), 900, 100);
    const QString output = dir.filePath(QStringLiteral("out.json"));
    const QStringList common{QStringLiteral("--query"),  QStringLiteral("--local-port"), QStringLiteral("0"),
                             QStringLiteral("--format"), QStringLiteral("json"),         QStringLiteral("-t"),
                             QStringLiteral("2"),        QStringLiteral("--stations")};

    print("fleet, 10000 stations answering, --rate 10000",
          runFleet(common + QStringList{all, QStringLiteral("--rate"), QStringLiteral("10000")}, output));
    print("fleet, 1000 stations, 100 silent, -t 2, --rate 10000",
          runFleet(common + QStringList{someSilent, QStringLiteral("--rate"), QStringLiteral("10000")}, output));
    print("fleet, 1000 stations, 100 silent, -t 2, default rate", runFleet(common + QStringList{someSilent}, output));
    QStringList nagios = common;
    nagios[nagios.indexOf(QStringLiteral("json"))] = QStringLiteral("nagios");
    print("fleet, 10000 stations sharing one label, nagios, --rate 10000",
          runFleet(nagios
                       + QStringList{writeLabelled(dir.filePath(QStringLiteral("one-label.txt")), kStations, kStations,
                                                   "north"),
                                     QStringLiteral("--rate"), QStringLiteral("10000")},
                   output));
    print("fleet, one station listed 40000 times, nagios, --rate 100000",
          runFleet(nagios
                       + QStringList{writeLabelled(dir.filePath(QStringLiteral("one-station.txt")), 40'000, 1, "north"),
                                     QStringLiteral("--rate"), QStringLiteral("100000")},
                   output));
    // What asking through the check that holds the reply port costs: the
    // same fleet from port 50001, once holding it, once through another check
    // that holds it (asking a silent address meanwhile). In a namespace of
    // our own only, where 50001 is ours.
    if (qEnvironmentVariableIsSet("PEERA_BENCH_ISOLATED")) {
        QStringList fromPort = common;
        fromPort[fromPort.indexOf(QStringLiteral("--local-port")) + 1] = QStringLiteral("50001");
        fromPort << all << QStringLiteral("--rate") << QStringLiteral("10000");
        print("fleet, 10000 stations answering, --rate 10000, holding port 50001", runFleet(fromPort, output));
        QProcess holder;
        holder.start(QStringLiteral(PEER_A),
                     {QStringLiteral("--query"), QStringLiteral("127.255.255.254"), QStringLiteral("-t"),
                      QStringLiteral("120")});
        holder.waitForStarted();
        const bool held = QTest::qWaitFor(
            [] {
                QUdpSocket probe;
                return !probe.bind(QHostAddress::AnyIPv4, 50001);
            },
            10000);
        if (held)
            print("fleet, 10000 stations answering, --rate 10000, through another check holding port 50001",
                  runFleet(fromPort, output));
        holder.kill();
        holder.waitForFinished();
    }
    if (FakeNameServer::isWired()) {
        // The name server answers on a thread of its own while peer_a runs.
        std::unique_ptr<QThread> nameServer(QThread::create([] {
            FakeNameServer server;
            QEventLoop loop;
            QObject::connect(QThread::currentThread(), &QThread::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }));
        nameServer->start();
        const QString names = writeNames(dir.filePath(QStringLiteral("names.txt")), 60'000);
        print("fleet, 60000 stations by name, -t 10, --rate 20000",
              runFleet(QStringList{QStringLiteral("--query"), QStringLiteral("--local-port"), QStringLiteral("0"),
                                   QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("-t"),
                                   QStringLiteral("10"), QStringLiteral("--rate"), QStringLiteral("20000"),
                                   QStringLiteral("--stations"), names},
                       output));
        nameServer->quit();
        nameServer->wait();
    } else {
        std::printf("fleet, 60000 stations by name: not measured (it needs root, for a name server of its own)\n");
    }
    simulator.kill();
    simulator.waitForFinished(5000);
    return 0;
}

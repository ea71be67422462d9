// Measures the receive path of the console on loopback against the station
// simulator's flood, and prints one figure per line, each receive path side
// by side, the ratios last:
//   - the plain recvmmsg drain (the machine's limit) and the real console path
//     (window, handler, model, counter) on the same flood;
//   - replies lost at 100,000/s paced (500,000 sent), with the window shown;
//   - the worst event-loop lateness during a 1,000,000-reply flood;
//   - bytes of memory per row; the largest resident size and the loss under
//     a flood of the longest replies and under a mixed flood, each run in a
//     process of its own (as the program runs one window a process);
//   - how soon a lone reply is on screen (the window's first apart: it also
//     pays for the first paint);
//   - each path's console rate against the recvmmsg limit, and against the
//     fastest path;
//   - the same flood on a busy machine: beside N and then 2N threads that
//     only burn the processor (N = the cores this process may run on), the
//     recvmmsg drain and each path's console rate, and the console's rate
//     over the drain's under the same load;
//   - "pinned": the setting of a station on another machine and a busy
//     operator's machine, where at least 3 cores are free to pin: the
//     sender on a core of its own, the window and the bare receivers on two
//     others beside 4 busy threads; per path, the median of 5 runs of the
//     window's handled count and rate over its bare receiver's (recvmmsg
//     for the recvmmsg path, one recvfrom a datagram for the portable one),
//     then the longest replies' loss and largest resident size, 5 runs;
//   - "instructions": where valgrind is installed, the user-space
//     instructions per datagram under callgrind (100,000 replies at
//     20,000/s) of the window, of its reader thread alone, and of each bare
//     receiver.

#include "peerawindow.h"
#include "rowlistmodel.h"
#include "rowlistview.h"
#include "udpendpoint.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(what)
#endif

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kFlood = 1'000'000;
// The flood counted under callgrind.
constexpr qint64 kProfiledCount = 100'000;
constexpr qint64 kProfiledRate = 20'000;

// Cores to keep a process or thread on; none: wherever the system likes.
struct Cores
{
    bool pinned = false;
    cpu_set_t set{};
};

// The cores this process may run on now.
cpu_set_t allowedCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    return allowed;
}

QProcess *startFlood(qint64 count, quint16 port, qint64 rate, const QStringList &more = {}, const Cores &sender = {})
{
    auto *simulator = new QProcess;
    if (sender.pinned) {
        const cpu_set_t set = sender.set;
        simulator->setChildProcessModifier([set] { sched_setaffinity(0, sizeof set, &set); });
    }
    simulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator->start(QStringLiteral(STATION_SIMULATOR),
                     QStringList{QStringLiteral("--flood"), QString::number(count), QStringLiteral("--to-port"),
                                 QString::number(port), QStringLiteral("--rate"), QString::number(rate)}
                         + more);
    if (!simulator->waitForStarted(5000)) {
        std::fprintf(stderr, "cannot start the station simulator\n");
        std::exit(1);
    }
    return simulator;
}

// The console on a free port, its station the simulator on 127.0.0.1.
ConsoleSettings benchSettings(ReceivePath path)
{
    ConsoleSettings settings;
    settings.localPort = 0;
    settings.receivePath = path;
    return settings;
}

// Largest resident memory of the process since the last reset, in bytes.
qint64 peakResidentBytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    long long kib = 0;
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1)
                break;
        }
        std::fclose(status);
    }
    return kib * 1024;
}

// Starts the peak of peakResidentBytes() afresh from the current size. What
// an earlier window freed goes back to the system first (the allocator keeps
// freed memory of other threads' arenas): the figure is this run's own.
void resetPeakResident()
{
    malloc_trim(0);
    if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Resident memory of the process, in bytes.
qint64 residentBytes()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long long pages = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

double seconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e9;
}

// The limit: a bare socket drained with recvmmsg, 64 per call, 8 MiB
// buffer; or, oneAtATime, with one recvfrom a datagram, as the portable
// path reads.
double recvmmsgLimit(qint64 count, const Cores &sender = {}, bool oneAtATime = false, qint64 pace = 0,
                     qint64 *receivedCount = nullptr)
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int off = 0;
    const int buffer = 8 * 1024 * 1024;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);

    constexpr std::size_t kSlots = 64;
    constexpr std::size_t kSlotSize = 2048;
    std::vector<char> bytes(kSlots * kSlotSize);
    iovec iov[kSlots];
    mmsghdr headers[kSlots];
    for (std::size_t i = 0; i < kSlots; ++i) {
        iov[i] = iovec{bytes.data() + i * kSlotSize, kSlotSize};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &iov[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }

    CALLGRIND_ZERO_STATS;
    QProcess *simulator = startFlood(count, ntohs(local.sin6_port), pace, {}, sender);
    QElapsedTimer clock;
    clock.start();
    qint64 received = 0, first = -1, last = -1;
    sockaddr_in6 from{};
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) <= 0) {
            if (simulator->state() == QProcess::NotRunning || clock.elapsed() > 60000)
                break;
            simulator->waitForFinished(0);
            continue;
        }
        // Datagrams read by one call: up to 64, or one.
        const auto readSome = [&] {
            if (!oneAtATime)
                return ::recvmmsg(fd, headers, kSlots, MSG_DONTWAIT, nullptr);
            socklen_t fromLength = sizeof from;
            return ::recvfrom(fd, bytes.data(), kSlotSize, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                              &fromLength)
                    >= 0
                ? 1
                : -1;
        };
        int n;
        while ((n = readSome()) > 0) {
            if (first < 0)
                first = clock.nsecsElapsed();
            received += n;
            last = clock.nsecsElapsed();
        }
    }
    CALLGRIND_DUMP_STATS_AT("flood");
    if (receivedCount)
        *receivedCount = received;
    simulator->waitForFinished(5000);
    delete simulator;
    ::close(fd);
    std::printf("%s drain: %lld of %lld received, %.0f datagrams/s\n", oneAtATime ? "recvfrom" : "recvmmsg",
                static_cast<long long>(received), static_cast<long long>(count),
                double(received) / seconds(last - first));

    return double(received) / seconds(last - first);
}

// Threads that keep every core busy while they live, as a build, a virus
// scan or an update does.
class BusyLoad
{
public:
    explicit BusyLoad(unsigned threads, const Cores &cores = {})
    {
        for (unsigned i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, cores] {
                if (cores.pinned)
                    sched_setaffinity(0, sizeof cores.set, &cores.set);
                volatile unsigned long long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        }
    }
    ~BusyLoad()
    {
        m_stop.store(true);
        for (std::thread &thread : m_threads)
            thread.join();
    }
    BusyLoad(const BusyLoad &) = delete;
    BusyLoad &operator=(const BusyLoad &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Run
{
    qint64 accepted = 0;
    double rate = 0;
    double worstLateMs = 0;
    double storeBytesPerRow = 0;
    double residentBytesPerRow = 0;
    qint64 peakResident = 0;
};

// The console window shown, its endpoint on a free port, fed by the simulator.
Run consoleRun(qint64 count, qint64 pace, ReceivePath path, const QStringList &floodOptions = {},
               const Cores &sender = {})
{
    resetPeakResident();
    const qint64 residentBefore = residentBytes();
    PeerAWindow window(benchSettings(path));
    window.show();
    QCoreApplication::processEvents();

    Run run;
    QElapsedTimer clock;
    clock.start();
    qint64 first = -1, last = -1;
    QObject::connect(window.endpoint(), &UdpEndpoint::deliveryFinished, &window, [&] {
        last = clock.nsecsElapsed();
        if (first < 0)
            first = last;
    });

    // A 5 ms heartbeat: how late it fires is how late the event loop is.
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    qint64 lastBeat = -1;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastBeat >= 0 && first >= 0)
            run.worstLateMs = std::max(run.worstLateMs, double(now - lastBeat) / 1e6 - 5.0);
        lastBeat = now;
    });
    heartbeat.start();

    CALLGRIND_ZERO_STATS; // for "instructions": what the window's thread does for the flood alone
    QProcess *simulator = startFlood(count, window.endpoint()->localPort(), pace, floodOptions, sender);
    // The event loop sleeps between events, as the program's own does: a loop
    // that spun here would take a core from the receiver and the sender.
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    qint64 idleSince = -1;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (clock.elapsed() > 120000)
            loop.quit();
        if (simulator->state() == QProcess::NotRunning || simulator->waitForFinished(0)) {
            if (idleSince < 0)
                idleSince = clock.elapsed();
            if (clock.nsecsElapsed() - std::max(last, 0LL) > 300'000'000 && clock.elapsed() - idleSince > 300)
                loop.quit();
        }
    });
    check.start();
    loop.exec();
    CALLGRIND_DUMP_STATS_AT("flood");
    heartbeat.stop();
    delete simulator;
    run.accepted = window.state().replyCount;
    run.rate = double(run.accepted) / seconds(last - first);
    const auto *model =
        qobject_cast<const RowListModel *>(window.findChild<RowListView *>(QStringLiteral("List1"))->model());
    run.storeBytesPerRow = double(model->store().memoryUsed()) / double(model->store().size());
    run.residentBytesPerRow = double(residentBytes() - residentBefore) / double(model->store().size());
    run.peakResident = peakResidentBytes();
    return run;
}

struct LoneReply
{
    double firstMs = 0; // the window's first reply, which also pays for its first paint
    double worstMs = 0; // the worst of the 20 after it
    double medianMs = 0;
};

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Time from a lone reply leaving the station to its rows being in the list's
// model. The station is a thread of its own, as a real one is another
// machine: the reply finds the program asleep, waiting for events.
LoneReply loneReply(ReceivePath path)
{
    PeerAWindow window(benchSettings(path));
    window.show();
    QCoreApplication::processEvents();
    const QAbstractItemModel *model = window.findChild<RowListView *>(QStringLiteral("List1"))->model();

    constexpr int kReplies = 21;
    std::array<std::atomic<qint64>, kReplies> sent{};
    std::vector<qint64> seen;
    QEventLoop loop;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &loop, [seenAt = &seen, quit = &loop] {
        seenAt->push_back(steadyNs());
        if (seenAt->size() == kReplies)
            quit->quit();
    });
    const quint16 port = window.endpoint()->localPort();
    std::thread station([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static const char reply[] = "SOH,KD70,12.8V,23.1C,GPS LOCK";
        for (int i = 0; i < kReplies; ++i) {
            // Quiet time, so that each reply is a lone one.
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            sent[size_t(i)] = steadyNs();
            ::sendto(fd, reply, sizeof reply - 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        ::close(fd);
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    station.join();

    LoneReply lone;
    if (seen.size() != kReplies) {
        std::fprintf(stderr, "lone replies: %zu of %d seen\n", seen.size(), kReplies);
        return lone;
    }
    std::vector<double> after;
    for (int i = 0; i < kReplies; ++i) {
        const double ms = double(seen[size_t(i)] - sent[size_t(i)].load()) / 1e6;
        if (i == 0)
            lone.firstMs = ms;
        else
            after.push_back(ms);
    }
    std::sort(after.begin(), after.end());
    lone.worstMs = after.back();
    lone.medianMs = after[after.size() / 2];
    return lone;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The flood of memoryRun(): the longest replies, or every 50th of them
// among short ones.
enum class MemoryFlood { Largest, Mixed };

// The receive path of that name, where this machine has it.
std::optional<ReceivePath> receivePathNamed(const QString &name)
{
    for (const ReceivePath path : availableReceivePaths()) {
        if (receivePathName(path) == name)
            return path;
    }
    return std::nullopt;
}

// A flood that measures memory, run in a process of its own, as the program
// runs one window a process: in this one, earlier runs leave code paged in
// and free memory the allocator keeps, which would count in the peak. The
// child keeps this process's cores; the sender is pinned where sender says.
// Returns the accepted count and the child's largest resident size; none
// accepted when it failed.
Run memoryRun(MemoryFlood flood, ReceivePath path, const Cores &sender = {})
{
    int senderCore = -1;
    for (int cpu = 0; sender.pinned && cpu < CPU_SETSIZE && senderCore < 0; ++cpu) {
        if (CPU_ISSET(cpu, &sender.set))
            senderCore = cpu;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("memory-run"),
                 flood == MemoryFlood::Largest ? QStringLiteral("largest") : QStringLiteral("mixed"),
                 receivePathName(path), QString::number(senderCore)});
    Run run;
    if (!child.waitForFinished(300'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "a memory run failed\n");
        return run;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    run.accepted = figures.value(0).toLongLong();
    run.peakResident = figures.value(1).toLongLong();
    return run;
}

// The child's side of memoryRun(): prints the accepted count and the peak.
int memoryRunHere(const QString &floodName, ReceivePath path, int senderCore)
{
    Cores sender;
    if (senderCore >= 0) {
        sender.pinned = true;
        CPU_ZERO(&sender.set);
        CPU_SET(senderCore, &sender.set);
    }
    const bool largest = floodName == QLatin1String("largest");
    const Run run = largest
        ? consoleRun(20'000, 4'000, path, {QStringLiteral("--size"), QStringLiteral("65504")}, sender)
        : consoleRun(
            200'000, 40'000, path,
            {QStringLiteral("--size"), QStringLiteral("65504"), QStringLiteral("--large-every"), QStringLiteral("50")},
            sender);
    std::printf("%lld %lld\n", static_cast<long long>(run.accepted), static_cast<long long>(run.peakResident));
    return 0;
}

// The station on another machine, the operator's machine busy: the sender
// on a core of its own; this process (the window, its reader thread, the
// bare receivers) on two others, beside twice as many busy threads.
void pinnedBusy(const QList<ReceivePath> &paths)
{
    const cpu_set_t allowed = allowedCores();
    std::vector<int> free;
    for (int cpu = 0; cpu < CPU_SETSIZE && free.size() < 3; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            free.push_back(cpu);
    }
    if (free.size() < 3) {
        std::printf("pinned busy setting: not measured (it needs 3 cores to pin, this process may run on %d)\n",
                    CPU_COUNT(&allowed));
        return;
    }
    Cores sender{true, {}};
    CPU_ZERO(&sender.set);
    CPU_SET(free[0], &sender.set);
    Cores receiver{true, {}};
    CPU_ZERO(&receiver.set);
    CPU_SET(free[1], &receiver.set);
    CPU_SET(free[2], &receiver.set);
    sched_setaffinity(0, sizeof receiver.set, &receiver.set); // threads made from now on inherit it
    constexpr int kRuns = 5;
    for (const ReceivePath path : paths) {
        const bool portable = receivePathName(path) != QLatin1String("recvmmsg");
        std::vector<double> handled, rates, bare, ratios;
        for (int run = 0; run < kRuns; ++run) {
            const BusyLoad load(4, receiver);
            const double limit = recvmmsgLimit(kFlood, sender, portable);
            const Run window = consoleRun(kFlood, 0, path, {}, sender);
            handled.push_back(double(window.accepted));
            rates.push_back(window.rate);
            bare.push_back(limit);
            ratios.push_back(window.rate / limit);
        }
        std::printf("pinned busy setting (sender on core %d; window and bare receiver on cores %d and %d with 4 busy "
                    "threads), %s, median of %d: the window handled %.0f of %lld, %.0f replies/s; the bare %s "
                    "receiver %.0f datagrams/s; window / bare receiver %.2f\n",
                    free[0], free[1], free[2], qPrintable(receivePathName(path)), kRuns, median(handled),
                    static_cast<long long>(kFlood), median(rates), portable ? "recvfrom" : "recvmmsg", median(bare),
                    median(ratios));
    }
    // The longest replies in the same setting: nothing lost, memory within
    // the rows' byte budget and what reading them takes.
    for (const ReceivePath path : paths) {
        std::vector<double> lost, peaks;
        for (int run = 0; run < kRuns; ++run) {
            const BusyLoad load(4, receiver);
            const Run largest = memoryRun(MemoryFlood::Largest, path, sender);
            lost.push_back(double(20'000 - largest.accepted));
            peaks.push_back(double(largest.peakResident) / (1024.0 * 1024.0));
        }
        std::printf("pinned busy setting, largest rows, 20000 of 65504 bytes at 4000/s, %s, %d runs: lost %.0f at "
                    "most (%d of %d runs lost none), largest resident %.0f to %.0f MiB\n",
                    qPrintable(receivePathName(path)), kRuns, *std::max_element(lost.begin(), lost.end()),
                    int(std::count(lost.begin(), lost.end(), 0.0)), kRuns,
                    *std::min_element(peaks.begin(), peaks.end()), *std::max_element(peaks.begin(), peaks.end()));
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
}

// The instructions a callgrind profile counted; 0 when it holds none.
qint64 profiledInstructions(const QByteArray &profile)
{
    for (const QByteArray &line : profile.split('\n')) {
        if (line.startsWith("summary:") || line.startsWith("totals:"))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// What one run of this bench under callgrind counted: the dump its flood
// made on the thread that ran it, the whole life of the reader thread.
struct Profile
{
    qint64 handled = 0;
    qint64 flood = 0;
    qint64 reader = 0;
};

Profile profileUnderCallgrind(const QString &mode, const QString &path)
{
    QTemporaryDir dir;
    QProcess valgrind;
    valgrind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    valgrind.start(QStringLiteral("valgrind"),
                   {QStringLiteral("--tool=callgrind"), QStringLiteral("--separate-threads=yes"),
                    QStringLiteral("--fair-sched=yes"), QStringLiteral("--callgrind-out-file=%1/cg.%p").arg(dir.path()),
                    QStringLiteral("--quiet"), QCoreApplication::applicationFilePath(), mode, path});
    Profile profile;
    if (!valgrind.waitForFinished(600'000) || valgrind.exitCode() != 0)
        return profile;
    profile.handled = valgrind.readAllStandardOutput().trimmed().split('\n').last().toLongLong();
    for (const QFileInfo &file : QDir(dir.path()).entryInfoList(QDir::Files)) {
        QFile in(file.filePath());
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = in.readAll();
        if (text.contains("Client Request: flood"))
            profile.flood = profiledInstructions(text);
        else if (text.contains("ReplyReader::run()"))
            profile.reader = profiledInstructions(text);
    }
    return profile;
}

// The user-space instructions spent per datagram, 100,000 at 20,000/s.
void instructionsPerDatagram(const QList<ReceivePath> &paths)
{
    if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty()) {
        std::printf("instructions per datagram: not measured (valgrind is not installed)\n");
        return;
    }
    for (const ReceivePath path : paths) {
        const QString name = receivePathName(path);
        const Profile window = profileUnderCallgrind(QStringLiteral("callgrind-window"), name);
        const Profile bare = profileUnderCallgrind(QStringLiteral("callgrind-bare"), name);
        if (window.handled <= 0 || bare.handled <= 0) {
            std::printf("instructions per datagram, %s: not measured (the run under callgrind failed)\n",
                        qPrintable(name));
            continue;
        }
        const double handled = double(window.handled);
        std::printf("instructions per datagram under callgrind, %lld at %lld/s, %s: the window %.0f (its reader "
                    "thread %.0f, the window's thread %.0f; %lld handled); the bare %s receiver %.0f\n",
                    static_cast<long long>(kProfiledCount), static_cast<long long>(kProfiledRate), qPrintable(name),
                    double(window.flood + window.reader) / handled, double(window.reader) / handled,
                    double(window.flood) / handled, static_cast<long long>(window.handled),
                    name == QLatin1String("recvmmsg") ? "recvmmsg" : "recvfrom",
                    double(bare.flood) / double(bare.handled));
    }
}

// One run under callgrind, for instructionsPerDatagram(): prints the count
// handled on its last line.
int profiledRun(const QString &mode, const QString &pathName)
{
    const std::optional<ReceivePath> path = receivePathNamed(pathName);
    if (!path)
        return 2;
    if (mode == QLatin1String("callgrind-bare")) {
        qint64 received = 0;
        recvmmsgLimit(kProfiledCount, {}, pathName != QLatin1String("recvmmsg"), kProfiledRate, &received);
        std::printf("%lld\n", static_cast<long long>(received));
        return 0;
    }
    std::printf("%lld\n", static_cast<long long>(consoleRun(kProfiledCount, kProfiledRate, *path).accepted));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Figures by name, all when none is named: flood paced largest mixed lone load pinned instructions.
    const QStringList named = app.arguments().mid(1);
    if (named.size() == 2 && named.first().startsWith(QLatin1String("callgrind-")))
        return profiledRun(named.at(0), named.at(1));
    if (named.size() == 4 && named.first() == QLatin1String("memory-run")) {
        const std::optional<ReceivePath> path = receivePathNamed(named.at(2));
        return path ? memoryRunHere(named.at(1), *path, named.at(3).toInt()) : 2;
    }
    const auto wanted = [&](const char *name) { return named.isEmpty() || named.contains(QLatin1String(name)); };

    const QList<ReceivePath> paths = availableReceivePaths();
    for (const ReceivePath path : paths) {
        UdpEndpoint probe(path);
        probe.bind(0);
        std::printf("receive buffer granted, %s: %d bytes\n", qPrintable(receivePathName(path)),
                    probe.receiveBufferSize());
    }

    if (wanted("flood")) {
        const double limit = recvmmsgLimit(kFlood);
        QList<Run> floods;
        for (const ReceivePath path : paths) {
            floods.append(consoleRun(kFlood, 0, path));
            std::printf("console path, %s: %lld of %lld accepted, %.0f replies/s\n", qPrintable(receivePathName(path)),
                        static_cast<long long>(floods.last().accepted), static_cast<long long>(kFlood),
                        floods.last().rate);
        }
        for (qsizetype i = 0; i < paths.size(); ++i)
            std::printf("worst event-loop lateness during a %lld-reply flood, %s: %.1f ms\n",
                        static_cast<long long>(kFlood), qPrintable(receivePathName(paths[i])), floods[i].worstLateMs);
        std::printf("row storage: %.1f bytes per row (%.1f bytes of resident memory per row held)\n",
                    floods.first().storeBytesPerRow, floods.first().residentBytesPerRow);
        for (qsizetype i = 0; i < paths.size(); ++i)
            std::printf("console path / recvmmsg limit, %s: %.2f\n", qPrintable(receivePathName(paths[i])),
                        floods[i].rate / limit);
        for (qsizetype i = 1; i < paths.size(); ++i)
            std::printf("console path, %s / %s: %.2f\n", qPrintable(receivePathName(paths[i])),
                        qPrintable(receivePathName(paths.first())), floods[i].rate / floods.first().rate);
    }
    if (wanted("paced")) {
        for (const ReceivePath path : paths) {
            const Run paced = consoleRun(500'000, 100'000, path);
            std::printf("paced 100000/s, %s: %lld of 500000 lost\n", qPrintable(receivePathName(path)),
                        static_cast<long long>(500'000 - paced.accepted));
        }
    }
    // Replies as long as a datagram holds, from the station's own address:
    // memory must stay within the rows' byte budget, whatever comes.
    const double mib = 1024.0 * 1024.0;
    if (wanted("largest")) {
        std::printf("row byte budget: %.0f MiB\n", double(RowStore::kDefaultByteBudget) / mib);
        for (const ReceivePath path : paths) {
            const Run largest = memoryRun(MemoryFlood::Largest, path);
            std::printf("largest rows, 20000 of 65504 bytes at 4000/s, %s: %lld lost, largest resident %.0f MiB\n",
                        qPrintable(receivePathName(path)), static_cast<long long>(20'000 - largest.accepted),
                        double(largest.peakResident) / mib);
        }
    }
    if (wanted("mixed")) {
        for (const ReceivePath path : paths) {
            const Run mixed = memoryRun(MemoryFlood::Mixed, path);
            std::printf("mixed rows, 200000 at 40000/s, every 50th of 65504 bytes, %s: %lld lost, largest resident "
                        "%.0f MiB\n",
                        qPrintable(receivePathName(path)), static_cast<long long>(200'000 - mixed.accepted),
                        double(mixed.peakResident) / mib);
        }
    }
    if (wanted("lone")) {
        for (const ReceivePath path : paths) {
            const LoneReply lone = loneReply(path);
            std::printf("lone reply on screen after, %s: %.2f ms (worst of 20; median %.2f ms; the window's first "
                        "reply %.2f ms)\n",
                        qPrintable(receivePathName(path)), lone.worstMs, lone.medianMs, lone.firstMs);
        }
    }

    // The same unpaced flood on a busy machine, the drain measured under the
    // same load in the same run.
    if (wanted("load")) {
        const cpu_set_t allowed = allowedCores();
        const unsigned cores = std::max(1U, unsigned(CPU_COUNT(&allowed)));
        for (const unsigned busy : {cores, 2 * cores}) {
            const BusyLoad load(busy);
            std::printf("under load of %u busy threads (%u cores):\n", busy, cores);
            const double loadedLimit = recvmmsgLimit(kFlood);
            for (const ReceivePath path : paths) {
                const Run loaded = consoleRun(kFlood, 0, path);
                std::printf("under load of %u busy threads, console path, %s: %lld of %lld accepted, %.0f "
                            "replies/s, %.2f of the recvmmsg drain\n",
                            busy, qPrintable(receivePathName(path)), static_cast<long long>(loaded.accepted),
                            static_cast<long long>(kFlood), loaded.rate, loaded.rate / loadedLimit);
            }
        }
    }
    if (wanted("pinned"))
        pinnedBusy(paths);
    if (wanted("instructions"))
        instructionsPerDatagram(paths);
    return 0;
}

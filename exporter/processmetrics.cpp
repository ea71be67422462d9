/*
 * Reports this process's CPU time, memory, start time and file descriptors as Prometheus text,
 * from Linux's /proc and system calls. Each source is read afresh and on its own: where one fails,
 * its families are left out and the others still appear.
 */
#include "processmetrics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>

#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// With 17 significant digits a double reads back unchanged, and byte counts come out whole instead
// of rounded.
void gauge(QByteArray &out, const char *name, const char *type, const char *help, double value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' '
        + QByteArray::number(value, 'g', 17) + '\n';
}

} // namespace

QByteArray formatProcessMetrics()
{
    QByteArray out;
    // /proc/self/stat: the fields after the command's closing parenthesis,
    // from the state (field 3) on.
    // The time since boot from the clock, not /proc/uptime, which a
    // service with ProcSubset=pid cannot see.
    QFile statFile(QStringLiteral("/proc/self/stat"));
    timespec sinceBoot{};
    if (statFile.open(QIODevice::ReadOnly) && clock_gettime(CLOCK_BOOTTIME, &sinceBoot) == 0) {
        const QByteArray stat = statFile.readAll();
        // The command may itself hold spaces and parentheses, so the split starts after the last
        // one, and + 2 skips ") ". Field n of the file is then fields[n - 3]: utime, field 14, is
        // fields[11].
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        const double pageSize = double(sysconf(_SC_PAGESIZE));
        // Index 21 is the highest one read below, and sysconf() returns -1 when it fails.
        if (fields.size() > 21 && ticks > 0) {
            const double cpu = (fields[11].toDouble() + fields[12].toDouble()) / ticks; // utime, stime
            const double uptime = double(sinceBoot.tv_sec) + double(sinceBoot.tv_nsec) / 1e9;
            const double startedAfterBoot = fields[19].toDouble() / ticks;
            // Now less uptime is the moment of boot. At 1000000 s, with 5000 s of uptime and a
            // start 200 s after boot, this gives 995200.
            const double started = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - uptime + startedAfterBoot;
            gauge(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", cpu);
            gauge(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
                  double(qRound64(started)));
            gauge(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", fields[20].toDouble());
            gauge(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                  fields[21].toDouble() * pageSize);
        }
    }
    // QDir::System matters here: sockets and pipes appear as links to no real file, which the
    // listing would otherwise leave out.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (descriptors.exists()) {
        // Less the one that reads the folder.
        const qsizetype open = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        gauge(out, "process_open_fds", "gauge", "Number of open file descriptors.",
              double(qMax<qsizetype>(0, open - 1)));
    }
    struct rlimit limit
    { };
    // rlim_cur is the soft limit, the one in force for opening descriptors.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        gauge(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", double(limit.rlim_cur));
    return out;
}

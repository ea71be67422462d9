#include "simulatoroptions.h"

#include "addresslist.h"
#include "linkconstants.h"

#include <QCommandLineParser>

#include <vector>

namespace {

constexpr qint64 kMaxReplies = 1'000'000;
constexpr qint64 kMaxFlood = 100'000'000;
constexpr qsizetype kMaxStations = 65536;

enum class Kind { Switch, Number, Address, AddressList };

struct OptionRow
{
    QString name;
    Kind kind;
    QString valueName; // empty for a switch
    QString defaultValue;
    QString description;
    qint64 low = 0; // a number's bounds
    qint64 high = 0;
};

// Every option, in the order the help lists them.
std::vector<OptionRow> optionRows()
{
    const QString list = QStringLiteral("list");
    return {
        {"address", Kind::AddressList, list, "127.0.0.1",
         "Local addresses to listen on, a station each: addresses and FIRST-LAST ranges of IPv4 addresses, "
         "separated by commas, at most 65536 (default 127.0.0.1). Each answers from its own address."},
        {"silent", Kind::AddressList, list, {}, "Stations (a list as --address) that never answer."},
        {"low-battery", Kind::AddressList, list, {}, "Stations (a list as --address) whose supply reads about 11.2 V."},
        {"failed", Kind::AddressList, list, {}, "Stations (a list as --address) whose last field says FAIL."},
        {"port", Kind::Number, "port", QString::number(kStationPort), "UDP port to listen on (default 50000).", 0,
         65535},
        {"replies", Kind::Number, "n", "1", "Records sent for each request, 1 to 1000000 (default 1).", 1, kMaxReplies},
        {"flood",
         Kind::Number,
         "n",
         {},
         "Send N records (1 to 100000000) to --to-address:--to-port, then exit.",
         1,
         kMaxFlood},
        {"to-address", Kind::Address, "ip", "127.0.0.1", "Loopback address that --flood sends to (default 127.0.0.1)."},
        {"to-port", Kind::Number, "port", QString::number(kLocalPort),
         "UDP port that --flood sends to (default 50001).", 1, 65535},
        {"rate", Kind::Number, "per-second", "0",
         "With --flood: records per second, 0 for as fast as possible (default 0).", 0, 100'000'000},
        {"size", Kind::Number, "bytes", "0",
         "With --flood: pad records to this many bytes, up to 65507 (default: no padding).", 0, 65507},
        {"large-every", Kind::Number, "n", "1", "With --size: pad only every n-th record, 1 to 1024 (default 1).", 1,
         1024},
        {"clock-ahead", Kind::Number, "seconds", "0",
         "Seconds the stations' clocks are ahead of this machine's, -86400 to 86400 (default 0; negative for "
         "behind).",
         -86400, 86400},
        {"log-requests", Kind::Switch, {}, {}, "Print each request answered, with the sender's address and port."},
    };
}

// The options' values as the table says to read them; each read sets error
// when the value is not one.
class OptionValues
{
public:
    explicit OptionValues(const QCommandLineParser &parser, const std::vector<OptionRow> &rows)
        : m_parser(parser)
        , m_rows(rows)
    {
    }

    bool isSet(const QString &name) const { return m_parser.isSet(name); }

    qint64 number(const QString &name)
    {
        const OptionRow &row = rowNamed(name);
        bool ok = false;
        const qint64 value = m_parser.value(name).toLongLong(&ok);
        if (!ok || value < row.low || value > row.high)
            fail(QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(row.low).arg(row.high));
        return value;
    }

    // Seconds, fractions too.
    double seconds(const QString &name)
    {
        const OptionRow &row = rowNamed(name);
        bool ok = false;
        const double value = m_parser.value(name).toDouble(&ok);
        if (!ok || !(value >= double(row.low) && value <= double(row.high)))
            fail(QStringLiteral("--%1 takes seconds from %2 to %3").arg(name).arg(row.low).arg(row.high));
        return value;
    }

    QHostAddress address(const QString &name)
    {
        const QHostAddress address(m_parser.value(name));
        if (address.isNull())
            fail(QStringLiteral("--%1: \"%2\" is not an IP address").arg(name, m_parser.value(name)));
        return address;
    }

    // Empty when the option is not given and has no default.
    QList<QHostAddress> addressList(const QString &name)
    {
        QList<QHostAddress> addresses;
        QString why;
        if ((isSet(name) || !rowNamed(name).defaultValue.isEmpty())
            && !parseAddressList(m_parser.value(name), kMaxStations, addresses, why))
            fail(QStringLiteral("--%1: %2").arg(name, why));
        return addresses;
    }

    const QString &error() const { return m_error; }

private:
    const OptionRow &rowNamed(const QString &name) const
    {
        for (const OptionRow &row : m_rows) {
            if (row.name == name)
                return row;
        }
        Q_UNREACHABLE();
    }
    void fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
    }

    const QCommandLineParser &m_parser;
    const std::vector<OptionRow> &m_rows;
    QString m_error;
};

} // namespace

std::optional<SimulatorOptions> readSimulatorOptions(const QStringList &arguments, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays a field station on this machine. It listens for UDP datagrams and answers every\n"
                       "\"%1\" request with SOH records sent back to the sender's address and port.\n"
                       "Any other datagram is ignored and logged on standard error.\n"
                       "With --flood it instead sends N records to --to-address/--to-port, prints how many\n"
                       "it sent, and exits.")
            .arg(QLatin1String(kSohRequest)));
    parser.addHelpOption();
    const std::vector<OptionRow> rows = optionRows();
    for (const OptionRow &row : rows) {
        parser.addOption(row.kind == Kind::Switch
                             ? QCommandLineOption(row.name, row.description)
                             : QCommandLineOption(row.name, row.description, row.valueName, row.defaultValue));
    }
    parser.process(arguments);

    OptionValues values(parser, rows);
    SimulatorOptions options;
    options.port = quint16(values.number(QStringLiteral("port")));
    options.portGiven = values.isSet(QStringLiteral("port"));
    if (values.isSet(QStringLiteral("flood"))) {
        options.flood = values.number(QStringLiteral("flood"));
        options.rate = values.number(QStringLiteral("rate"));
        options.toAddress = values.address(QStringLiteral("to-address"));
        options.toPort = quint16(values.number(QStringLiteral("to-port")));
        options.addresses = {values.address(QStringLiteral("address"))};
        options.padToSize = values.number(QStringLiteral("size"));
        options.padEvery = values.number(QStringLiteral("large-every"));
        if (values.error().isEmpty() && !options.toAddress.isLoopback())
            error = QStringLiteral("--flood sends only to loopback addresses (127.0.0.0/8, ::1)");
    } else {
        options.addresses = values.addressList(QStringLiteral("address"));
        options.silent = values.addressList(QStringLiteral("silent"));
        options.lowBattery = values.addressList(QStringLiteral("low-battery"));
        options.failed = values.addressList(QStringLiteral("failed"));
        options.replies = values.number(QStringLiteral("replies"));
        options.clockAheadMs = qint64(values.seconds(QStringLiteral("clock-ahead")) * 1000);
        options.logRequests = values.isSet(QStringLiteral("log-requests"));
    }
    if (!values.error().isEmpty())
        error = values.error();
    return error.isEmpty() ? std::optional<SimulatorOptions>(options) : std::nullopt;
}

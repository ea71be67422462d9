#include "fakenameserver.h"
#include "fleetendpoint.h"
#include "namelookup.h"
#include "windowdriver.h"
#include "wine.h"

#include <QApplication>
#include <QDir>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTimer>

// Stations loaded by name, on loopback only. "localhost" comes from
// /etc/hosts; a name that cannot exist is tried only where no lookup can
// leave the machine (tests/isolated.sh runs this suite so).
class TestStationNames : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void localhostIsLookedUpAndItsRepliesCount();
    void lookupFailuresSayWhyAndSendNothing_data();
    void lookupFailuresSayWhyAndSendNothing();
    void anAddressNeverWaitsForALookup();
    void aSilentNameServerIsGivenUpOnInTime();
    void closedFromTheErrorSignalWhileRequestsWait_data();
    void closedFromTheErrorSignalWhileRequestsWait();
    void exitEndsTheProcessWhileALookupHangs();
    void aRecentAnswerIsReused();
    void eachEndpointAsksTheNameServerItself();
    void lookupsAreBoundedWhateverTheNameServerDoes();
    void answersAreKeptWithinBounds();
    void aFleetRequestRefusedALookupFailsItsStation();

private:
    // Requests waiting on the station's sockets (127.0.0.1 and, where there
    // is IPv6, ::1), with where each came to.
    QList<QHostAddress> takeRequests();
    void replyFrom(QUdpSocket &socket, const QByteArray &datagram);

    // Where lookups can leave the machine, tests that need the test's own
    // name server are skipped.
    static bool skipWithoutNameServer();

    QScopedPointer<FakeNameServer> m_nameServer;
    QScopedPointer<QUdpSocket> m_station4;
    QScopedPointer<QUdpSocket> m_station6;
    QScopedPointer<PeerAWindow> m_window;
    QScopedPointer<WindowDriver> m_ui;
};

void TestStationNames::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (FakeNameServer::isWired()) {
        m_nameServer.reset(new FakeNameServer);
        QVERIFY(m_nameServer->isListening());
    }
}

bool TestStationNames::skipWithoutNameServer()
{
    return !FakeNameServer::isWired();
}

void TestStationNames::init()
{
    // The station on 127.0.0.1 and on ::1 at one port, since "localhost" may
    // be either.
    for (int tries = 0; tries < 20 && !m_station6; ++tries) {
        m_station4.reset(new QUdpSocket);
        QVERIFY(m_station4->bind(QHostAddress::LocalHost, 0));
        m_station6.reset(new QUdpSocket);
        if (!m_station6->bind(QHostAddress::LocalHostIPv6, m_station4->localPort()))
            m_station6.reset();
    }
    ConsoleSettings settings;
    settings.stationPort = m_station4->localPort();
    settings.localPort = 0;
    m_window.reset(new PeerAWindow(settings));
    m_ui.reset(new WindowDriver(*m_window));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.data()));
}

void TestStationNames::cleanup()
{
    m_ui.reset();
    m_window.reset();
    m_station4.reset();
    m_station6.reset();
}

QList<QHostAddress> TestStationNames::takeRequests()
{
    QList<QHostAddress> to;
    for (QUdpSocket *socket : {m_station4.data(), m_station6.data()}) {
        if (!socket)
            continue;
        for (const QByteArray &request : takeWaiting(*socket)) {
            if (request == "VELKAR_SOH")
                to.append(socket->localAddress());
        }
    }
    return to;
}

void TestStationNames::replyFrom(QUdpSocket &socket, const QByteArray &datagram)
{
    const QHostAddress to = socket.localAddress() == QHostAddress(QHostAddress::LocalHostIPv6)
        ? QHostAddress(QHostAddress::LocalHostIPv6)
        : QHostAddress(QHostAddress::LocalHost);
    socket.writeDatagram(datagram, to, m_ui->localPort());
}

void TestStationNames::localhostIsLookedUpAndItsRepliesCount()
{
    SKIP_UNDER_WINE_LOOPBACK();
    m_ui->loadAddress(QStringLiteral(" localhost "));
    QCOMPARE(m_ui->text("Text2"), u" localhost "); // shown as typed
    m_ui->click("cmd_TX1");
    QList<QHostAddress> requests;
    QVERIFY(QTest::qWaitFor([&] { return !(requests += takeRequests()).isEmpty(); }, 10000));
    QCOMPARE(requests.size(), 1); // one press, one datagram
    QVERIFY(!m_ui->errorShown());

    // Replies count from every address the name was found at (::1 too, where
    // the system gives it for localhost).
    replyFrom(*m_station4, "SOH,from v4");
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->text("txt3"), u"1", 5000);
    const QList<QHostAddress> found = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
    if (m_station6 && found.contains(QHostAddress(QHostAddress::LocalHostIPv6))) {
        replyFrom(*m_station6, "SOH,from v6");
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->text("txt3"), u"2", 5000);
    }
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.8")), 0));
    stranger.writeDatagram("SOH,not localhost", QHostAddress::LocalHost, m_ui->localPort());
    replyFrom(*m_station4, "SOH,last");
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->rows().endsWith(QStringLiteral("last")), 5000);
    QVERIFY(!m_ui->rows().contains(QStringLiteral("not localhost")));
}

void TestStationNames::lookupFailuresSayWhyAndSendNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    QTest::newRow("no such name") << "no-such-station.invalid"
                                  << "could not be found (";
    QTest::newRow("server failure") << "servfail.test"
                                    << "could not be found (";
    QTest::newRow("CNAME loop") << "loop.test"
                                << "could not be found (";
    QTest::newRow("at 0.0.0.0") << "zero.test"
                                << "no station can answer from";
    QTest::newRow("at 255.255.255.255") << "bcast.test"
                                        << "broadcast";
    QTest::newRow("at 224.0.0.1") << "mcast.test"
                                  << "multicast";
    QTest::newRow("at ::") << "any6.test"
                           << "no station can answer from";
}

void TestStationNames::lookupFailuresSayWhyAndSendNothing()
{
    QFETCH(QString, name);
    QFETCH(QString, said);
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace: the lookup could reach a real name server");

    bool ticked = false;
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { ticked = true; });
    m_ui->loadAddress(name);
    m_ui->click("cmd_TX1");
    // The press returned at once, with the lookup still under way.
    QCOMPARE(m_window->endpoint()->pendingCount(), 1);
    QVERIFY(!m_ui->errorShown());
    tick.start(0);
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->errorShown(), 20000);
    QVERIFY(ticked); // the event loop kept turning meanwhile
    const QString message = m_ui->errorBox()->text();
    QVERIFY2(message.contains(u'"' + name + u'"'), qPrintable(message));
    QVERIFY2(message.contains(said), qPrintable(message));
    QVERIFY2(message.contains(u"Nothing was sent"), qPrintable(message));
    QCOMPARE(takeRequests(), QList<QHostAddress>());
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
}

void TestStationNames::anAddressNeverWaitsForALookup()
{
    SKIP_UNDER_WINE_LOOPBACK();
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.2")), m_station4->localPort()));
    m_ui->loadAddress(QStringLiteral("localhost"));
    m_ui->click("cmd_TX1"); // waits for the lookup
    m_ui->loadAddress(QStringLiteral("127.0.0.2"));
    m_ui->click("cmd_TX1"); // goes out at once all the same
    QCOMPARE(takeWaiting(second), QList<QByteArray>{"VELKAR_SOH"});

    QTRY_COMPARE_WITH_TIMEOUT(m_window->endpoint()->pendingCount(), 0, 10000);
    QCOMPARE(takeRequests().size(), 1); // the name's request followed once it was found
    QVERIFY(!m_ui->errorShown());
}

void TestStationNames::aSilentNameServerIsGivenUpOnInTime()
{
    SKIP_UNDER_WINE_LOOPBACK();
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where a silent name server is at hand");
    m_window->endpoint()->setLookupTimeout(std::chrono::milliseconds(500));
    QUdpSocket second;
    QVERIFY(second.bind(QHostAddress(QStringLiteral("127.0.0.2")), m_station4->localPort()));
    m_ui->loadAddress(QStringLiteral("silent.test"));
    m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 1);
    m_ui->loadAddress(QStringLiteral("127.0.0.2"));
    m_ui->click("cmd_TX1");
    QCOMPARE(takeWaiting(second), QList<QByteArray>{"VELKAR_SOH"});
    QCOMPARE(m_window->endpoint()->pendingCount(), 1);

    // The resolver waits 30 s for this server (tests/resolv.conf); the
    // request is refused long before.
    QTRY_VERIFY_WITH_TIMEOUT(m_ui->errorShown(), 10000);
    const QString message = m_ui->errorBox()->text();
    QVERIFY2(message.contains(u"name server did not answer in time"), qPrintable(message));
    QVERIFY2(message.contains(u"\"silent.test\""), qPrintable(message));
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    QCOMPARE(takeRequests(), QList<QHostAddress>());
}

void TestStationNames::closedFromTheErrorSignalWhileRequestsWait_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lookup failed") << "no-such-station.invalid";
    QTest::newRow("lookup timed out") << "silent.test";
}

void TestStationNames::closedFromTheErrorSignalWhileRequestsWait()
{
    // Several requests wait for one name; the first refusal's handler ends
    // everything, as EXIT does. The rest are dropped with the endpoint's
    // queue, and nothing of them is sent or said.
    QFETCH(QString, name);
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace: the lookup could reach a real name server");
    m_window->endpoint()->setLookupTimeout(std::chrono::milliseconds(500));
    int errors = 0;
    connect(m_window->endpoint(), &UdpEndpoint::errorOccurred, m_window.data(), [&] {
        ++errors;
        m_window->close();
    });
    m_ui->loadAddress(name);
    for (int i = 0; i < 3; ++i)
        m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
    QCOMPARE(errors, 1);
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    QVERIFY(!m_window->endpoint()->isBound());
}

void TestStationNames::exitEndsTheProcessWhileALookupHangs()
{
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where a silent name server is at hand");
    // The real window in a process of its own: it asks for silent.test, whose
    // lookup hangs for 30 s, and presses EXIT.
    QProcess program;
    program.start(QStringLiteral(EXIT_DURING_LOOKUP), {QStringLiteral("silent.test")});
    QVERIFY(program.waitForStarted());
    const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000);
    if (!ended)
        program.kill();
    QVERIFY2(ended, "the process lived on behind the lookup");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(m_nameServer->questions("silent.test") > 0); // the lookup was under way
}

void TestStationNames::aRecentAnswerIsReused()
{
    m_ui->loadAddress(QStringLiteral("localhost"));
    m_ui->click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(m_window->endpoint()->pendingCount(), 0, 10000);
    QCOMPARE(takeRequests().size(), 1);

    // Again, and after loading it again: out at once, no new lookup to wait for.
    m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    m_ui->loadAddress(QStringLiteral("LOCALHOST"));
    m_ui->click("cmd_TX1");
    QCOMPARE(m_window->endpoint()->pendingCount(), 0);
    QCOMPARE(takeRequests().size(), 2);
}

void TestStationNames::eachEndpointAsksTheNameServerItself()
{
    // No process-wide cache answers in its place: each endpoint keeps its own
    // answers, for as long as it says.
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where the test's name server counts questions");
    const int before = m_nameServer->questions("station.test");
    m_ui->loadAddress(QStringLiteral("station.test"));
    QTRY_VERIFY_WITH_TIMEOUT(m_nameServer->questions("station.test") > before, 10000);
    const int afterFirst = m_nameServer->questions("station.test");

    ConsoleSettings settings;
    settings.localPort = 0;
    PeerAWindow other(settings);
    WindowDriver otherUi(other);
    otherUi.loadAddress(QStringLiteral("station.test"));
    QTRY_VERIFY_WITH_TIMEOUT(m_nameServer->questions("station.test") > afterFirst, 10000);
}

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

void TestStationNames::lookupsAreBoundedWhateverTheNameServerDoes()
{
    // A silent name server and more names than may wait: a few threads
    // ask, the rest queue, those beyond the bound are refused at once, and
    // names nobody waits for any more are never asked.
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where a silent name server is at hand");
    const int threadsBefore = threadCount();
    NameLookup lookup;
    QSignalSpy refused(&lookup, &NameLookup::refused);
    const int names = NameLookup::kMaxWaiting + 3;
    for (int i = 0; i < names; ++i)
        lookup.lookUp(QStringLiteral("n%1.silent.test").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 3, 5000);
    QVERIFY2(refused.first().at(1).toString().contains(u"being looked up already"),
             qPrintable(refused.first().at(1).toString()));
    QCOMPARE(lookup.waiting(), NameLookup::kMaxWaiting);
    QCOMPARE(lookup.workers(), NameLookup::kWorkers);
    QVERIFY2(threadCount() <= threadsBefore + NameLookup::kWorkers,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(threadsBefore)));
    QTRY_VERIFY_WITH_TIMEOUT(m_nameServer->namesAsked(".silent.test") >= NameLookup::kWorkers, 5000);
    for (int i = 0; i < names; ++i)
        lookup.abandon(QStringLiteral("n%1.silent.test").arg(i));
    QCOMPARE(lookup.waiting(), NameLookup::kWorkers); // those under way bring their answers
    // Once the name server answers them, the workers are free: the names
    // nobody waits for are still never asked.
    m_nameServer->answerSilentOnesAsked();
    QTRY_COMPARE_WITH_TIMEOUT(lookup.waiting(), 0, 10000);
    QCOMPARE(m_nameServer->namesAsked(".silent.test"), NameLookup::kWorkers);
}

void TestStationNames::answersAreKeptWithinBounds()
{
    // More names not found than answers are kept: the oldest go.
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where the test's name server answers");
    NameLookup lookup;
    int asked = 0;
    while (asked < NameLookup::kMaxAnswers + 1000) {
        for (int i = 0; i < 1000; ++i, ++asked)
            lookup.lookUp(QStringLiteral("m%1.missing.test").arg(asked));
        QTRY_COMPARE_WITH_TIMEOUT(lookup.waiting(), 0, 30000);
        QVERIFY2(lookup.answersKept() <= NameLookup::kMaxAnswers, qPrintable(QString::number(lookup.answersKept())));
    }
    // The last answer is kept, and fresh: a failure, for a short while.
    const ResolvedHost *last = lookup.freshAnswer(QStringLiteral("m%1.missing.test").arg(asked - 1));
    QVERIFY(last && last->addresses.isEmpty() && !last->error.isEmpty());
}

void TestStationNames::aFleetRequestRefusedALookupFailsItsStation()
{
    // A fleet endpoint asked for more names than may wait: the requests to
    // names beyond the bound fail, each with its reason, and nothing crashes.
    if (skipWithoutNameServer())
        QSKIP("not in tests/isolated.sh's namespace, where a silent name server is at hand");
    FleetEndpoint fleet;
    QVERIFY(!fleet.bind(0).failed());
    fleet.setLookupTimeout(std::chrono::seconds(20));
    QSignalSpy failed(&fleet, &FleetEndpoint::stationFailed);
    const int stations = NameLookup::kMaxWaiting + 2;
    for (int i = 0; i < stations; ++i) {
        const int station = fleet.addStation(QStringLiteral("f%1.silent.test").arg(i));
        QVERIFY(fleet.send(station, "VELKAR_SOH", 50000));
        if (i + 1 == NameLookup::kMaxWaiting)
            QVERIFY(fleet.lookupsFull());
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 5000);
    for (const QList<QVariant> &failure : std::as_const(failed)) {
        QCOMPARE(failure.at(1).value<FleetEndpoint::Failure>(), FleetEndpoint::Failure::LookupsBusy);
        QVERIFY2(failure.at(2).toString().contains(u"could not be looked up"), qPrintable(failure.at(2).toString()));
    }
    QVERIFY(fleet.waitsForName(0) && !fleet.waitsForName(stations - 1));
}

QTEST_MAIN(TestStationNames)
#include "tst_stationnames.moc"

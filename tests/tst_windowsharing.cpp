#include "windowdriver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include <memory>

// The window shares the reply port 50001 with the checks and the exporter of
// the machine, as they run beside it: a check asks through the open window,
// the window asks through a running exporter and takes the port over when it
// stops, and a window closed while a check asks through it answers that check
// first. Each process sees the replies of the stations it asked, the window
// those of its own station too, and nothing else.
class TestWindowSharing : public QObject
{
    Q_OBJECT
private slots:
    void checksAskThroughTheWindow();
    void windowAsksThroughTheExporter();
    void windowClosedWhileACheckAsksThroughIt();

private:
    // A station on port 50000 of 127.0.0.<n>, answering every request with
    // reply to where it came from, after delayMs.
    struct Station
    {
        QUdpSocket socket;
        QByteArray reply;
        int delayMs = 0;
        int requests = 0;
        quint16 lastSenderPort = 0;
    };
    static std::unique_ptr<Station> station(int n, const QByteArray &reply, int delayMs = 0);
    // peer_a with the arguments, with no display.
    static void start(QProcess &process, const QStringList &arguments);
    // Its exit status once it has ended (the event loop turns meanwhile), or -1.
    static int finish(QProcess &process);
};

std::unique_ptr<TestWindowSharing::Station> TestWindowSharing::station(int n, const QByteArray &reply, int delayMs)
{
    auto station = std::make_unique<Station>();
    station->reply = reply;
    station->delayMs = delayMs;
    if (!station->socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 50000))
        return nullptr;
    Station *at = station.get();
    connect(&at->socket, &QUdpSocket::readyRead, &at->socket, [at] {
        while (at->socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = at->socket.receiveDatagram();
            ++at->requests;
            at->lastSenderPort = quint16(request.senderPort());
            const QHostAddress to = request.senderAddress();
            const quint16 port = quint16(request.senderPort());
            QTimer::singleShot(at->delayMs, &at->socket,
                               [at, to, port] { at->socket.writeDatagram(at->reply, to, port); });
        }
    });
    return station;
}

void TestWindowSharing::start(QProcess &process, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(PEER_A), arguments);
}

int TestWindowSharing::finish(QProcess &process)
{
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestWindowSharing::checksAskThroughTheWindow()
{
    const auto own = station(2, "SOH,window station");
    const auto other = station(3, "SOH,other station");
    QVERIFY(own && other);
    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ui.loadAddress(QStringLiteral("127.0.0.2"));
    QVERIFY(window.endpoint()->isBound());
    QVERIFY(!window.endpoint()->asksThroughHolder());
    const QString countBefore = ui.text("txt3");

    // A check of another station: it goes from the window's port, and its
    // reply reaches the check only.
    QProcess check;
    start(check, {"--query", "127.0.0.3", "-t", "5", "--format", "json"});
    QCOMPARE(finish(check), 0);
    const QByteArray said = check.readAll();
    QVERIFY2(said.contains("other station"), said.constData());
    QCOMPARE(other->requests, 1);
    QCOMPARE(other->lastSenderPort, quint16(50001));
    QTest::qWait(100);
    QCOMPARE(ui.text("txt3"), countBefore);
    QVERIFY(ui.rows().isEmpty());

    // A check of the window's own station: both see the one reply, and the
    // window counts it once.
    start(check, {"--query", "127.0.0.2", "-t", "5", "--format", "json"});
    QCOMPARE(finish(check), 0);
    const QByteArray ownSaid = check.readAll();
    QVERIFY2(ownSaid.contains("window station"), ownSaid.constData());
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"1", 5000);
    QCOMPARE(ui.rows(), (QStringList{"", "window station"}));
    QTest::qWait(200);
    QCOMPARE(ui.text("txt3"), u"1");

    // The window's own request, after the checks have gone.
    ui.click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"2", 5000);
    QCOMPARE(own->requests, 2);
    QVERIFY(!ui.errorShown());
}

void TestWindowSharing::windowAsksThroughTheExporter()
{
    const auto own = station(2, "SOH,through the exporter");
    const auto other = station(3, "SOH,probed");
    QVERIFY(own && other);
    QProcess exporter;
    start(exporter, {"--exporter", "127.0.0.1:0"});
    QByteArray started;
    QVERIFY(QTest::qWaitFor(
        [&] {
            started += exporter.readAll();
            return started.contains("/probe") || exporter.state() == QProcess::NotRunning;
        },
        10000));
    const int at = int(started.indexOf("http://"));
    QVERIFY2(at >= 0, started.constData());
    const QByteArray probeUrl = started.mid(at, started.indexOf("/probe", at) - at) + "/probe?target=127.0.0.3";

    // The exporter holds the port: the window opens all the same, and its
    // requests and replies go through the exporter.
    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.endpoint()->isBound());
    QVERIFY(window.endpoint()->asksThroughHolder());
    QVERIFY2(!ui.errorShown(), qPrintable(ui.errorShown() ? ui.errorBox()->text() : QString()));
    ui.loadAddress(QStringLiteral("127.0.0.2"));
    ui.click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"1", 5000);
    QCOMPARE(own->lastSenderPort, quint16(50001));
    QCOMPARE(ui.rows(), (QStringList{"", "through the exporter"}));

    // What the window's station sends unasked reaches the window too, as it
    // would reach the port.
    QUdpSocket unasked;
    QVERIFY(unasked.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    unasked.writeDatagram("SOH,unasked", QHostAddress::LocalHost, 50001);
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"2", 5000);

    // The exporter's probe of another station is the exporter's alone.
    QNetworkAccessManager http;
    QNetworkReply *probe = http.get(QNetworkRequest(QUrl(QString::fromLatin1(probeUrl))));
    QTRY_VERIFY_WITH_TIMEOUT(probe->isFinished(), 10000);
    const QByteArray metrics = probe->readAll();
    probe->deleteLater();
    QVERIFY2(metrics.contains("soh_up 1"), metrics.constData());
    QTest::qWait(100);
    QCOMPARE(ui.text("txt3"), u"2");

    // The exporter stops: the window takes the port and goes on.
    exporter.terminate();
    QVERIFY(exporter.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!window.endpoint()->asksThroughHolder() && window.endpoint()->isBound(), 5000);
    ui.click("cmd_TX1");
    QTRY_COMPARE_WITH_TIMEOUT(ui.text("txt3"), u"3", 5000);
    QVERIFY(!ui.errorShown());
    QUdpSocket port;
    QVERIFY(!port.bind(QHostAddress::AnyIPv4, 50001)); // the window's now
}

void TestWindowSharing::windowClosedWhileACheckAsksThroughIt()
{
    const auto slow = station(4, "SOH,late but in time", 800);
    QVERIFY(slow);
    PeerAWindow window;
    WindowDriver ui(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.endpoint()->isBound());

    QProcess check;
    start(check, {"--query", "127.0.0.4", "-t", "5", "--format", "json"});
    QTRY_COMPARE_WITH_TIMEOUT(slow->requests, 1, 10000);
    ui.click("Command1"); // EXIT while the check waits for its reply
    QVERIFY(!window.isVisible());
    QCOMPARE(finish(check), 0);
    const QByteArray said = check.readAll();
    QVERIFY2(said.contains("late but in time"), said.constData());
    // Then the window has let the port go.
    QTRY_VERIFY_WITH_TIMEOUT(!window.endpoint()->servesOthers(), 5000);
    QUdpSocket port;
    QVERIFY2(port.bind(QHostAddress::AnyIPv4, 50001), qPrintable(port.errorString()));
}

QTEST_MAIN(TestWindowSharing)
#include "tst_windowsharing.moc"

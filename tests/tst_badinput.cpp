/*
 * Feeds awkward datagrams and typed addresses to a live window over loopback and compares the
 * screen before and after. For each data row init() builds a fresh console, puts one reply on
 * screen and saves its rows in m_before. The tests then demand exactly those rows plus whatever
 * the input may add. They finish with a normal exchange, to show that the window still works.
 */
#include "windowdriver.h"
#include "wine.h"

#include <QApplication>
#include <QNetworkDatagram>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QUdpSocket>

// Whatever reaches the port and whatever is typed: no crash, no hang, a clear
// message where the operator must act, and nothing already shown is lost.
class TestBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void datagrams_data();
    void datagrams();
    void typedAddresses_data();
    void typedAddresses();

private:
    QScopedPointer<QUdpSocket> m_station6; // the station on ::1 too, same port
    QScopedPointer<LoopbackConsole> m_c;
    QStringList m_before;
};

void TestBadInput::initTestCase()
{
    // Rows destroy their windows while later rows still need the application, so closing the last
    // one must not make it quit.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestBadInput::init()
{
    // The station listens on the same port on 127.0.0.1 and on ::1, when it can.
    m_station6.reset(new QUdpSocket);
    // Port 0 lets the system pick a free port on ::1, and the console's station is then asked to
    // take the same number on 127.0.0.1.
    if (m_station6->bind(QHostAddress::LocalHostIPv6, 0))
        m_c.reset(new LoopbackConsole(ConsoleSettings(), m_station6->localPort()));
    if (!m_c || !m_c->stationBound) {
        // A null m_station6 is how typedAddresses() knows to skip the ::1 row.
        m_station6.reset();
        m_c.reset(new LoopbackConsole);
    }
    QVERIFY(m_c->isReady());

    // Something on screen already, which no bad input may take away.
    m_c->sendFromStation("SOH,before");
    // Wait for the count to reach 1, or m_before could be saved before the reply's rows are shown.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"1", 5000);
    m_before = m_c->ui.rows();
}

void TestBadInput::cleanup()
{
    // init() relies on m_c being null here: when its IPv6 bind fails, only that makes it build a
    // new console.
    m_c.reset();
    m_station6.reset();
}

void TestBadInput::datagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("fromStranger");
    QTest::addColumn<QStringList>("newRows");
    QTest::addColumn<QString>("count");

    QByteArray huge = "SOH";
    QStringList hugeRows;
    // One character is added per pass until 65507 bytes, the largest UDP payload over IPv4: 3 for
    // the tag, 30000 commas and 35504 times "y". 30000 commas separate 30001 fields, hence the
    // extra empty row put in front below.
    for (int i = 0; huge.size() < 65507; ++i) {
        huge += i < 30000 ? "," : "y";
        if (i < 30000)
            hugeRows.append(QString());
    }
    hugeRows.prepend(QString());
    hugeRows.last() = QString(65507 - 3 - 30000, u'y');

    QByteArray high = "SOH,";
    for (int b = 0x80; b <= 0xff; ++b)
        high += char(b);
    // The explicit length 3 keeps the NULs, at which a plain C string would end.
    high += QByteArray("\0,\0", 3);
    QString highRow;
    for (int b = 0x80; b <= 0xff; ++b)
        highRow += QChar(b);
    highRow += QChar(0);

    // The last column is txt3 before the marker arrives: "1" is init()'s reply alone, "2" means
    // this datagram counted as a reply too.
    QTest::newRow("0 bytes") << QByteArray() << false << QStringList{} << "1";
    QTest::newRow("65507 bytes, 30000 commas") << huge << false << hugeRows << "2";
    QTest::newRow("NUL and 0x80-0xFF kept") << high << false << QStringList{"", highRow, QString(QChar(0))} << "2";
    QTest::newRow("no tag") << QByteArray("KD70,12.8V,OK") << false << QStringList{} << "1";
    QTest::newRow("tag in other case") << QByteArray("Soh,1,2") << false << QStringList{} << "1";
    QTest::newRow("from a foreign address") << QByteArray("SOH,forged") << true << QStringList{} << "1";
}

void TestBadInput::datagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, fromStranger);
    QFETCH(QStringList, newRows);
    QFETCH(QString, count);
    if (fromStranger)
        SKIP_UNDER_WINE_LOOPBACK();

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
    QUdpSocket &sender = fromStranger ? stranger : m_c->station;
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, m_c->ui.localPort()), qint64(datagram.size()));
    // A marker from the station proves the datagram before it was handled (or dropped).
    QVERIFY(m_c->markerShown());
    // One more than the row's count, for the marker itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), QString::number(count.toInt() + 1), 5000);

    QCOMPARE(m_c->ui.rows(), m_before + newRows + QStringList({"", "marker"}));
    QVERIFY(!m_c->ui.errorShown()); // nothing for the operator to do
}

void TestBadInput::typedAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("sends");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces only") << "   " << false;
    QTest::newRow("not a name") << "a b" << false;
    QTest::newRow("300.1.2.3") << "300.1.2.3" << false;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("1000 characters") << QString(1000, u'7') << false;
}

void TestBadInput::typedAddresses()
{
    QFETCH(QString, typed);
    QFETCH(bool, sends);
    if (sends && !m_station6)
        QSKIP("no IPv6 loopback on this machine");

    m_c->ui.loadAddress(typed);
    QCOMPARE(m_c->ui.text("Text2"), typed);
    m_c->ui.click("cmd_TX1");

    if (sends) {
        QVERIFY(m_station6->waitForReadyRead(5000));
        QCOMPARE(m_station6->receiveDatagram().data(), QByteArray("VELKAR_SOH"));
        QVERIFY(!m_c->ui.errorShown());
    } else {
        QVERIFY(m_c->ui.errorShown());
        const QString message = m_c->ui.errorBox()->text();
        QVERIFY2(message.contains(u"Nothing was sent"), qPrintable(message));
        QCOMPARE(takeWaiting(m_c->station), QList<QByteArray>());
        // Only the first 80 characters must be quoted, so a message may shorten the 1000-character
        // address.
        if (!typed.trimmed().isEmpty())
            QVERIFY2(message.contains(typed.trimmed().left(80)), qPrintable(message.left(200)));
    }
    QCOMPARE(m_c->ui.rows(), m_before);
    QCOMPARE(m_c->ui.text("txt3"), u"1");

    // The window goes on: back to a good address, a request goes out.
    m_c->ui.loadAddress(QStringLiteral("127.0.0.1"));
    m_c->ui.click("cmd_TX1");
    QVERIFY(m_c->station.waitForReadyRead(5000));
    QCOMPARE(m_c->station.receiveDatagram().data(), QByteArray("VELKAR_SOH"));
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"

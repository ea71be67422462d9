/*
 * Drives refusalToListen() through a table: listen_data() pairs an address with three flags and
 * the expected verdict, and listen() copies the flags into an ExporterGuard and reads an empty
 * refusal text as leave to listen. In these rows a wildcard address with no flag set is what gets
 * refused, and one flag is enough to lift that.
 */
#include "exporterguard.h"

#include <QTest>

// Where the exporter may listen, by what its files grant.
class TestExporterGuard : public QObject
{
    Q_OBJECT
private slots:
    void listen_data();
    void listen();
};

void TestExporterGuard::listen_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stations");
    QTest::addColumn<bool>("users");
    QTest::addColumn<bool>("clientCertificates");
    QTest::addColumn<bool>("refused");

    // One address (loopback, or the machine's own) needs no guard; a warning is said.
    QTest::newRow("loopback, nothing") << "127.0.0.1" << false << false << false << false;
    QTest::newRow("one address, nothing") << "192.0.2.5" << false << false << false << false;
    // Every address only with what keeps strangers out.
    QTest::newRow("every IPv4 address, nothing (a web config of comments)")
        << "0.0.0.0" << false << false << false << true;
    QTest::newRow("every IPv6 address, nothing") << "::" << false << false << false << true;
    // This row and the two after it set exactly one flag apiece, so a rule that asked for two
    // guards together would fail here.
    QTest::newRow("every address, stations listed") << "0.0.0.0" << true << false << false << false;
    QTest::newRow("every address, users") << "::" << false << true << false << false;
    QTest::newRow("every address, client certificates") << "0.0.0.0" << false << false << true << false;
}

void TestExporterGuard::listen()
{
    QFETCH(QString, address);
    QFETCH(bool, stations);
    QFETCH(bool, users);
    QFETCH(bool, clientCertificates);
    QFETCH(bool, refused);
    ExporterGuard guard;
    guard.stationsListed = stations;
    guard.usersRequired = users;
    guard.clientCertificatesRequired = clientCertificates;
    const QString refusal = refusalToListen(QHostAddress(address), guard);
    QCOMPARE(!refusal.isEmpty(), refused);
    // The wording is read for refused rows alone, because leave to listen comes back as an empty
    // text.
    if (refused)
        QVERIFY2(refusal.contains(u"TLS alone keeps nobody out"), qPrintable(refusal));
}

QTEST_APPLESS_MAIN(TestExporterGuard)
#include "tst_exporterguard.moc"

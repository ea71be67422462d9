#include "stationaddress.h"

#include <QTest>

class TestStationAddress : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestStationAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused

    QTest::newRow("dotted IPv4") << "192.168.1.20"
                                 << "192.168.1.20";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "127.0.0.1";
    QTest::newRow("zeros") << "0.0.0.0"
                           << "0.0.0.0";
    QTest::newRow("spaces around") << "  10.0.0.1  "
                                   << "10.0.0.1";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::1";
    QTest::newRow("IPv6 full") << "2001:db8::42"
                               << "2001:db8::42";
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1"
                                      << "::ffff:127.0.0.1";

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("spaces only") << "   "
                                 << "";
    QTest::newRow("name") << "abc"
                          << "";
    QTest::newRow("host name") << "localhost"
                               << "";
    QTest::newRow("part over 255") << "300.1.2.3"
                                   << "";
    QTest::newRow("three parts") << "1.2.3"
                                 << "";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "";
    QTest::newRow("one number") << "16909060"
                                << "";
    QTest::newRow("leading zero") << "010.0.0.1"
                                  << "";
    QTest::newRow("hex part") << "0x7f.0.0.1"
                              << "";
    QTest::newRow("empty part") << "1..2.3"
                                << "";
    QTest::newRow("trailing dot") << "1.2.3.4."
                                  << "";
    QTest::newRow("sign") << "+1.2.3.4"
                          << "";
    QTest::newRow("inner space") << "1.2. 3.4"
                                 << "";
    QTest::newRow("port given") << "1.2.3.4:50000"
                                << "";
    QTest::newRow("bad IPv6") << "1::2::3"
                              << "";
    QTest::newRow("IPv6 with short IPv4 tail") << "::ffff:1.2.3"
                                               << "";
    QTest::newRow("IPv6 with octal IPv4 tail") << "::ffff:010.0.0.1"
                                               << "";
    QTest::newRow("long text") << QString(1000, u'1') << "";
}

void TestStationAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, address);

    const StationAddress parsed = parseStationAddress(text);
    if (address.isEmpty()) {
        QVERIFY2(!parsed.isValid(), qPrintable(parsed.address.toString()));
        QVERIFY(parsed.address.isNull());
        QVERIFY(!parsed.error.isEmpty());
        if (!text.trimmed().isEmpty())
            QVERIFY2(parsed.error.contains(text), qPrintable(parsed.error)); // names what was typed
    } else {
        QVERIFY2(parsed.isValid(), qPrintable(parsed.error));
        QCOMPARE(parsed.address, QHostAddress(address));
    }
}

QTEST_APPLESS_MAIN(TestStationAddress)
#include "tst_stationaddress.moc"

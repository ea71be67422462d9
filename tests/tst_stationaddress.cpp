/*
 * Pins down how typed text is sorted into an address to send to, a host name to look up, or a
 * refusal with its reason. One table feeds parse(), which checks the field of StationAddress that
 * belongs to the expected kind. The last test feeds in only text that must be refused and checks
 * how the message quotes it. Apart from the interface names of the machine, the outcome depends on
 * the text alone, and no name is looked up here.
 */
#include "stationaddress.h"

#include <QNetworkInterface>
#include <QTest>

class TestStationAddress : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void scopedIPv6GoesOutOnItsInterface();
    void messagesQuoteWhatWasTypedReadably_data();
    void messagesQuoteWhatWasTypedReadably();
};

void TestStationAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");   // literal, name or refused
    QTest::addColumn<QString>("result"); // the address, the name, or a part of the refusal

    QTest::newRow("dotted IPv4") << "192.168.1.20"
                                 << "literal"
                                 << "192.168.1.20";
    QTest::newRow("loopback") << "127.0.0.1"
                              << "literal"
                              << "127.0.0.1";
    QTest::newRow("spaces around") << "  10.0.0.1  "
                                   << "literal"
                                   << "10.0.0.1";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "literal"
                                   << "::1";
    QTest::newRow("IPv6 full") << "2001:db8::42"
                               << "literal"
                               << "2001:db8::42";
    // Has to stay IPv6: comparing with == does not take a mapped address for the plain 127.0.0.1.
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:127.0.0.1"
                                      << "literal"
                                      << "::ffff:127.0.0.1";
    QTest::newRow("scope by number") << "fe80::1%1"
                                     << "literal"
                                     << "fe80::1%1";

    QTest::newRow("name") << "localhost"
                          << "name"
                          << "localhost";
    QTest::newRow("dotted name") << " station7.example.org "
                                 << "name"
                                 << "station7.example.org";
    // The dot that ends a fully qualified name is kept in the result, not trimmed like the spaces.
    QTest::newRow("trailing dot") << "station7.example.org."
                                  << "name"
                                  << "station7.example.org.";
    // One letter is enough to make this a name; digits alone, as in "one number" below, are taken
    // for an IPv4 address and refused.
    QTest::newRow("digits and letters") << "1a"
                                        << "name"
                                        << "1a";
    QTest::newRow("label of 63") << QString(63, u'a') + ".org"
                                 << "name" << QString(63, u'a') + ".org";
    // Four labels of 50, one of 49 and four dots: 200 + 49 + 4 = 253. Each label is well under 63,
    // so only the total length is put to the test.
    const QString name253 = QString(50, u'a') + "." + QString(50, u'b') + "." + QString(50, u'c') + "."
        + QString(50, u'd') + "." + QString(49, u'e');
    QTest::newRow("name of 253") << name253 << "name" << name253;
    // The closing dot does not count towards the 253.
    QTest::newRow("name of 253 and its trailing dot") << name253 + "."
                                                      << "name" << name253 + ".";
    // The name comes back in its ASCII form, the one that DNS is asked for.
    QTest::newRow("name in Unicode") << QString::fromUtf8("b\u00fccher.example") << "name"
                                     << "xn--bcher-kva.example";
    QTest::newRow("Unicode that is no name") << QString::fromUtf8("b\u00fccher station") << "refused"
                                             << "not a host name";

    QTest::newRow("empty") << ""
                           << "refused"
                           << "empty";
    // Trimming comes before the check for empty text, so spaces alone get the same message as
    // nothing at all.
    QTest::newRow("spaces only") << "   "
                                 << "refused"
                                 << "empty";
    QTest::newRow("port after IPv4") << "192.168.1.20:50000"
                                     << "refused"
                                     << "port 50000: type only \"192.168.1.20\"";
    QTest::newRow("port after name") << "station7:50000"
                                     << "refused"
                                     << "type only \"station7\"";
    QTest::newRow("leading zeros") << "192.168.001.020"
                                   << "refused"
                                   << "write 192.168.1.20";
    // Classic C parsers such as inet_aton read a leading zero as octal, which makes this 8.0.0.1.
    // It is refused instead, and the message offers the decimal spelling.
    QTest::newRow("octal") << "010.0.0.1"
                           << "refused"
                           << "write 10.0.0.1";
    QTest::newRow("three numbers") << "10.0.0"
                                   << "refused"
                                   << "has 3 numbers";
    QTest::newRow("five numbers") << "1.2.3.4.5"
                                  << "refused"
                                  << "has 5 numbers";
    QTest::newRow("one number") << "16909060"
                                << "refused"
                                << "has 1 numbers";
    QTest::newRow("over 255") << "300.1.2.3"
                              << "refused"
                              << "above 255 (\"300\")";
    // The value is only 4, but four digits put it with the numbers that are too big and not with
    // the leading zeros.
    QTest::newRow("long number") << "1.2.3.0004"
                                 << "refused"
                                 << "above 255";
    QTest::newRow("empty number") << "1..2.3"
                                  << "refused"
                                  << "empty number";
    // Split at the dots this has five parts, the last one empty. The count is judged before empty
    // parts are: "1..2.3" above has the right four, so there the empty one is named.
    QTest::newRow("trailing dot IPv4") << "1.2.3.4."
                                       << "refused"
                                       << "has 5 numbers";
    // Letters and digits would do for a name, as in "1a", but this must not go to a lookup:
    // inet_aton reads it as 127.0.0.1.
    QTest::newRow("hex part") << "0x7f.0.0.1"
                              << "refused"
                              << "not an IPv4 address";
    QTest::newRow("sign") << "+1.2.3.4"
                          << "refused"
                          << "not an IPv4 address";
    QTest::newRow("inner space") << "1.2. 3.4"
                                 << "refused"
                                 << "not an IPv4 address";
    QTest::newRow("underscore") << "my_station"
                                << "refused"
                                << "host name";
    // In a regular expression, $ also matches just before a final newline, so a label check that
    // ends in $ would let "station\n" through.
    QTest::newRow("newline inside a name") << "station\n.org"
                                           << "refused"
                                           << "host name";
    QTest::newRow("newline at the end, trimmed") << "station7\n"
                                                 << "name"
                                                 << "station7";
    // The newline is inside the text, so trimming leaves it there, and the refusal must still name
    // the port.
    QTest::newRow("newline before a port") << "1.2.3.4\n:5"
                                           << "refused"
                                           << "has a port after the address";
    QTest::newRow("label of 64") << QString(64, u'a') << "refused"
                                 << "host name";
    QTest::newRow("name of 254") << QString(50, u'a') + "." + QString(50, u'b') + "." + QString(50, u'c') + "."
            + QString(50, u'd') + "." + QString(51, u'e')
                                 << "refused"
                                 << "host name";
    QTest::newRow("hyphen first") << "-station"
                                  << "refused"
                                  << "host name";
    QTest::newRow("bad IPv6") << "1::2::3"
                              << "refused"
                              << "not an IPv6 address";
    QTest::newRow("IPv6 with short IPv4 tail") << "::ffff:1.2.3"
                                               << "refused"
                                               << "not an IPv6 address";
    // The rule against leading zeros holds for an IPv4 tail too.
    QTest::newRow("IPv6 with octal IPv4 tail") << "::ffff:010.0.0.1"
                                               << "refused"
                                               << "not an IPv6 address";
    QTest::newRow("unknown interface") << "fe80::1%nosuchif0"
                                       << "refused"
                                       << "no network interface";
    // A percent sign with nothing after it is refused, not read as an address without a scope.
    QTest::newRow("empty scope") << "fe80::1%"
                                 << "refused"
                                 << "no network interface";
    QTest::newRow("unspecified IPv4") << "0.0.0.0"
                                      << "refused"
                                      << "any address";
    QTest::newRow("unspecified IPv6") << "::"
                                      << "refused"
                                      << "any address";
    QTest::newRow("multicast IPv4") << "224.0.0.1"
                                    << "refused"
                                    << "multicast";
    QTest::newRow("multicast IPv4 top") << "239.255.255.250"
                                        << "refused"
                                        << "multicast";
    QTest::newRow("multicast IPv6") << "ff02::1"
                                    << "refused"
                                    << "multicast";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "refused"
                               << "broadcast";
}

void TestStationAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, result);

    const StationAddress parsed = parseStationAddress(text);
    if (kind == u"literal") {
        QVERIFY2(parsed.kind == StationAddress::Kind::Literal, qPrintable(parsed.error));
        QCOMPARE(parsed.address, QHostAddress(result));
    } else if (kind == u"name") {
        QVERIFY2(parsed.kind == StationAddress::Kind::Name, qPrintable(parsed.error));
        QCOMPARE(parsed.name, result);
    } else {
        QVERIFY(!parsed.isValid());
        // A refusal leaves no address behind, so a caller that overlooks the kind has no
        // destination to send to.
        QVERIFY(parsed.address.isNull());
        QVERIFY2(parsed.error.contains(result), qPrintable(parsed.error));
    }
}

void TestStationAddress::scopedIPv6GoesOutOnItsInterface()
{
    // An interface named as the scope becomes its index, which is what the
    // system needs to send on it.
    const QString name = QNetworkInterface::interfaceNameFromIndex(1);
    if (name.isEmpty())
        QSKIP("no interface with index 1");
    const StationAddress parsed = parseStationAddress(QStringLiteral("fe80::1%") + name);
    QVERIFY2(parsed.kind == StationAddress::Kind::Literal, qPrintable(parsed.error));
    QCOMPARE(parsed.address.scopeId(), u"1");
}

void TestStationAddress::messagesQuoteWhatWasTypedReadably_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // as the message shows it

    // If the message were built with QString::arg on text that already holds the input, a typed %1
    // would be replaced as a placeholder. The space makes the text invalid, since this test needs
    // a refusal.
    QTest::newRow("percent") << "a%1b c"
                             << "\"a%1b c\"";
    QTest::newRow("percent in IPv6") << "fe80::1%1%2"
                                     << "\"fe80::1%1%2\"";
    // U+202E reverses the direction of the text after it, so it is shown as an escape and can't
    // reorder the rest of the message.
    QTest::newRow("direction change") << QString::fromUtf8("ab\u202Ecd ef") << "\"ab\\u202Ecd ef\"";
    QTest::newRow("control characters") << QString::fromUtf8("a\tb\r\n\x01 c")
                                        << "\"a\\u0009b\\u000D\\u000A\\u0001 c\"";
    QTest::newRow("zero width") << QString::fromUtf8("a\u200Bb c") << "\"a\\u200Bb c\"";
    // Cut to the first 80 characters and an ellipsis: 83 characters with the quotes.
    QTest::newRow("100000 characters") << QString(100000, u'x') + " y"
                                       << "\"" + QString(80, u'x') + "\u2026\"";
}

void TestStationAddress::messagesQuoteWhatWasTypedReadably()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const StationAddress parsed = parseStationAddress(text);
    QVERIFY(!parsed.isValid());
    // The quoted text must open the message and be followed by a space, so anything left unescaped
    // or uncut fails here.
    QVERIFY2(parsed.error.startsWith(shown + u' '), qPrintable(parsed.error));
    // Holds for the input of 100000 characters as well, so the whole text can't turn up again
    // later in the message.
    QVERIFY(parsed.error.size() < 400);
}

QTEST_GUILESS_MAIN(TestStationAddress)
#include "tst_stationaddress.moc"

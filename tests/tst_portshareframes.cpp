/*
 * Joins frames of the several kinds into one byte stream, feeds it to a Reader in pieces and
 * compares what comes out, then gives fresh Readers streams that break the format. A Reader is
 * used in two steps: append() takes bytes as they come, and next() is called until it returns
 * nothing. That empty result can mean "not whole yet" or "refused", and failed() tells the two
 * apart.
 */
#include "portshareframes.h"

#include <QTest>

// What the holder of the reply port and the processes it asks for say to each
// other: every frame read back as written, however the stream is cut, and a
// stream that is not ours refused.
class TestPortShareFrames : public QObject
{
    Q_OBJECT
private slots:
    void readBackWhateverTheCuts();
    void refused_data();
    void refused();
};

void TestPortShareFrames::readBackWhateverTheCuts()
{
    const AddressKey station = addressKey(QHostAddress(QStringLiteral("192.0.2.7")));
    const AddressKey linkLocal = addressKey(QHostAddress(QStringLiteral("fe80::1")));
    QByteArray every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[i] = char(i);
    // At a cut of 1000 this datagram alone is spread over at least 66 appends, and the Reader must
    // keep the parts until it is whole.
    const QByteArray longest(65535, 'x');
    const QByteArray stream = PortShareFrames::send("VELKAR_SOH", station, 0, 50000)
        + PortShareFrames::sendResult(-1, QStringLiteral("the system refused: é"))
        + PortShareFrames::datagram(42, linkLocal, 3, every) + PortShareFrames::datagram(7, station, 0, longest)
        + PortShareFrames::sendResult(0, QString()) + PortShareFrames::hello(true)
        + PortShareFrames::watch({station, linkLocal}) + PortShareFrames::watch({});
    // Cuts of 1 and 3 split even the four length bytes at the head of a frame; the last one hands
    // over the whole stream at once.
    for (const qsizetype cut : {qsizetype(1), qsizetype(3), qsizetype(1000), stream.size()}) {
        PortShareFrames::Reader reader;
        QList<PortShareFrames::Frame> frames;
        for (qsizetype at = 0; at < stream.size(); at += cut) {
            // The last piece may be shorter than the cut, and sliced() must not reach past the end
            // of the view.
            reader.append(QByteArrayView(stream).sliced(at, qMin(cut, stream.size() - at)));
            // One append can complete several frames, eight of them at the largest cut, so next()
            // is called until it has no more.
            while (auto frame = reader.next())
                frames.append(*frame);
        }
        QVERIFY(!reader.failed());
        QCOMPARE(frames.size(), 8);
        QCOMPARE(frames[0].kind, PortShareFrames::Kind::Send);
        QCOMPARE(frames[0].port, quint16(50000));
        QVERIFY(frames[0].address == station);
        QCOMPARE(frames[0].data, QByteArray("VELKAR_SOH"));
        QCOMPARE(frames[1].kind, PortShareFrames::Kind::SendResult);
        // A send result carries its number in the same member that holds a datagram's drop count.
        QCOMPARE(frames[1].drops, qint64(-1));
        QCOMPARE(QString::fromUtf8(frames[1].data), u"the system refused: é");
        QCOMPARE(frames[2].kind, PortShareFrames::Kind::Datagram);
        QCOMPARE(frames[2].drops, qint64(42));
        QCOMPARE(frames[2].scope, quint32(3));
        QVERIFY(frames[2].address == linkLocal);
        QCOMPARE(frames[2].data, every);
        QCOMPARE(frames[3].data, longest);
        QVERIFY(frames[4].data.isEmpty());
        QCOMPARE(frames[5].kind, PortShareFrames::Kind::Hello);
        QVERIFY(frames[5].longLived);
        QCOMPARE(frames[6].kind, PortShareFrames::Kind::Watch);
        QVERIFY(frames[6].addresses == (std::vector<AddressKey>{station, linkLocal}));
        QVERIFY(frames[7].addresses.empty());
    }
}

void TestPortShareFrames::refused_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("empty frame") << QByteArray::fromHex("00000000");
    // The length promises 2,147,483,647 bytes and one follows: it must be refused for the length
    // itself, not waited for.
    QTest::newRow("longer than any") << QByteArray::fromHex("7fffffff") + QByteArray("D");
    QTest::newRow("unknown kind") << QByteArray::fromHex("00000001") + QByteArray("Z");
    QTest::newRow("send too short for its fields") << QByteArray::fromHex("00000003") + QByteArray("S12");
    QTest::newRow("hello without its flag") << QByteArray::fromHex("00000001") + QByteArray("H");
    // The length of 5 is true to the stream, a kind letter and four bytes; it is the content that
    // makes no whole address.
    QTest::newRow("watch of part of an address") << QByteArray::fromHex("00000005") + QByteArray("W1234");
    QTest::newRow("datagram too short") << QByteArray::fromHex("00000009") + QByteArray("D12345678");
}

void TestPortShareFrames::refused()
{
    QFETCH(QByteArray, stream);
    PortShareFrames::Reader reader;
    reader.append(stream);
    QVERIFY(!reader.next());
    QVERIFY(reader.failed());
    reader.append(PortShareFrames::sendResult(0, QString()));
    QVERIFY(!reader.next()); // nothing more is read from a stream that is not ours
}

QTEST_APPLESS_MAIN(TestPortShareFrames)
#include "tst_portshareframes.moc"

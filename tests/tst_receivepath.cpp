#include "receivepaths.h"
#include "windowdriver.h"

#include <QApplication>
#include <QScopedPointer>
#include <QUdpSocket>

// The window under more than one reply at a time: order, completeness, how
// soon a lone reply shows, and the cap on rows kept; over each receive path.
class TestReceivePath : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void cleanup();
    void burstKeepsEveryRowInOrder();
    void loneReplyShowsAtOnce();
    void oldestRowsGiveWayAtCapacity();
    void longestRepliesStayWithinTheByteBudget();

private:
    void open(qint64 rowCapacity, qint64 byteBudget = RowStore::kDefaultByteBudget);
    void send(const QByteArray &datagram) { m_c->sendFromStation(datagram); }

    QScopedPointer<LoopbackConsole> m_c;
};

void TestReceivePath::initTestCase_data()
{
    addReceivePathRows();
}

void TestReceivePath::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestReceivePath::open(qint64 rowCapacity, qint64 byteBudget)
{
    QFETCH_GLOBAL(ReceivePath, path);
    ConsoleSettings settings;
    settings.rowCapacity = rowCapacity;
    settings.rowByteBudget = byteBudget;
    settings.receivePath = path;
    m_c.reset(new LoopbackConsole(settings));
    QVERIFY(m_c->isReady());
}

void TestReceivePath::cleanup()
{
    m_c.reset();
}

void TestReceivePath::burstKeepsEveryRowInOrder()
{
    open(RowStore::kDefaultCapacity);
    // Bursts as large as the receive buffer holds, each more than one wake-up's worth where it can.
    const int burst = qBound(100, m_c->window.endpoint()->receiveBufferSize() / 1024, 3000);
    const int total = 12000;
    QStringList expected;
    int sent = 0;
    while (sent < total) {
        for (int i = 0; i < burst && sent < total; ++i, ++sent) {
            const QByteArray n = QByteArray::number(sent);
            send("SOH," + n + ", " + n + "b ,");
            expected << "" << QString::fromLatin1(n) << QString::fromLatin1(n + "b") << "";
        }
        QVERIFY2(m_c->waitForReplies(sent, 10000),
                 qPrintable(QStringLiteral("%1 of %2 arrived").arg(m_c->repliesTaken()).arg(sent)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), QString::number(total), 5000);
    QCOMPARE(m_c->ui.rows(), expected);
}

void TestReceivePath::loneReplyShowsAtOnce()
{
    open(RowStore::kDefaultCapacity);

    // After a quiet spell a reply is on screen as soon as it has been handled.
    send("SOH,first");
    QVERIFY(m_c->waitForReplies(1));
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "first"}));
    QCOMPARE(m_c->ui.text("txt3"), u"1");

    // One that follows close behind is shown too, with no more traffic (at
    // the next update; bench/console_bench measures how soon).
    send("SOH,second");
    QVERIFY(m_c->waitForReplies(2));
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"2", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"", "first", "", "second"}));
}

void TestReceivePath::oldestRowsGiveWayAtCapacity()
{
    open(5);
    send("SOH,a1,a2");
    send("SOH,b1,b2");
    QVERIFY(m_c->waitForReplies(2));
    send("SOH,c1,c2");
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"3", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"b1", "b2", "", "c1", "c2"}));

    // A burst far past the capacity: the newest rows stay, the count stays right.
    for (int i = 0; i < 50; ++i)
        send("SOH,x," + QByteArray::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), u"53", 5000);
    QCOMPARE(m_c->ui.rows(), (QStringList{"x", "48", "", "x", "49"}));
}

void TestReceivePath::longestRepliesStayWithinTheByteBudget()
{
    // Replies as long as a datagram holds: the oldest rows give way by bytes,
    // long before the row cap, and the count goes on counting every reply.
    open(RowStore::kDefaultCapacity, 1024 * 1024);
    const int total = 60;
    for (int i = 0; i < total; ++i) {
        send("SOH" + QByteArray::number(i % 10) + QByteArray(65500, 'z'));
        QVERIFY(m_c->waitForReplies(i + 1));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_c->ui.text("txt3"), QString::number(total), 5000);
    const QStringList rows = m_c->ui.rows();
    QCOMPARE(rows.size(), 1024 * 1024 / 65501);
    QCOMPARE(rows.last(), QString::number((total - 1) % 10) + QString(65500, u'z'));
    QCOMPARE(rows.first(), QString::number((total - rows.size()) % 10) + QString(65500, u'z'));
}

QTEST_MAIN(TestReceivePath)
#include "tst_receivepath.moc"

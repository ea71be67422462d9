#include "throttle.h"

#include <QTest>

// The window's throttle: at once when idle, then at most once per interval,
// however often it is asked.
class TestThrottle : public QObject
{
    Q_OBJECT
private slots:
    void runsAtOnceThenOncePerInterval();
    void stopForgetsTheRunAskedFor();
};

void TestThrottle::runsAtOnceThenOncePerInterval()
{
    int runs = 0;
    Throttle throttle([&runs] { ++runs; });
    constexpr std::chrono::milliseconds interval(200);
    throttle.request(interval);
    QCOMPARE(runs, 1); // nothing ran before: at once
    for (int i = 0; i < 10; ++i)
        throttle.request(interval);
    QCOMPARE(runs, 1); // asked again within the interval: later, once
    QTRY_COMPARE_WITH_TIMEOUT(runs, 2, 5000);
    QTest::qWait(2 * int(interval.count()));
    QCOMPARE(runs, 2);          // not again unasked
    throttle.request(interval); // the last run long ago: at once again
    QCOMPARE(runs, 3);
}

void TestThrottle::stopForgetsTheRunAskedFor()
{
    int runs = 0;
    Throttle throttle([&runs] { ++runs; });
    constexpr std::chrono::milliseconds interval(100);
    throttle.request(interval);
    throttle.request(interval);
    throttle.stop();
    QTest::qWait(3 * int(interval.count()));
    QCOMPARE(runs, 1);
}

QTEST_GUILESS_MAIN(TestThrottle)
#include "tst_throttle.moc"

#pragma once

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

// A plausible state-of-health record, as a station sends it: "SOH," and ten
// comma-separated fields whose values drift a little from one reply to the next.
class SohRecord
{
public:
    explicit SohRecord(std::uint32_t seed = 1);

    // A station whose battery runs low: its supply reads about 11.2 V.
    void setLowBattery(bool low);
    // A station whose self-test failed: its last field says FAIL.
    void setFailed(bool failed) { m_failed = failed; }

    QByteArray next(const QDateTime &utcNow);

private:
    double jitter(double span); // uniform in [-span, span]

    std::uint32_t m_state;
    std::uint64_t m_sequence = 0;
    double m_supplyVolts = 12.8;
    double m_lowestVolts = 11.5;
    double m_highestVolts = 14.2;
    bool m_failed = false;
    double m_temperature = 23.5;
    double m_storageGb = 31.4;
};

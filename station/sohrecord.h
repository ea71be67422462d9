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

    QByteArray next(const QDateTime &utcNow);

private:
    double jitter(double span); // uniform in [-span, span]

    std::uint32_t m_state;
    std::uint64_t m_sequence = 0;
    double m_supplyVolts = 12.8;
    double m_temperature = 23.5;
    double m_storageGb = 31.4;
};

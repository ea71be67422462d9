#include "sohrecord.h"

#include <QString>

#include <algorithm>

// Xorshift never leaves state 0, which would freeze the drift, so seed 0 is taken as 1.
SohRecord::SohRecord(std::uint32_t seed)
    : m_state(seed ? seed : 1)
{
}

void SohRecord::setLowBattery(bool low)
{
    m_supplyVolts = low ? 11.2 : 12.8;
    m_lowestVolts = low ? 11.0 : 11.5;
    m_highestVolts = low ? 11.4 : 14.2;
}

double SohRecord::jitter(double span)
{
    // xorshift32: small, fast and good enough for drifting readings.
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    // Scales the state to 0..1, then to -1..1, then by span.
    return (double(m_state) / 4294967295.0 * 2.0 - 1.0) * span;
}

QByteArray SohRecord::next(const QDateTime &utcNow)
{
    ++m_sequence;
    m_supplyVolts = std::clamp(m_supplyVolts + jitter(0.05), m_lowestVolts, m_highestVolts);
    m_temperature = std::clamp(m_temperature + jitter(0.2), -30.0, 60.0);
    m_storageGb = std::max(0.0, m_storageGb - 0.0001);
    const int satellites = 7 + int(m_sequence % 5);
    const qint64 uptime = 86400 + qint64(m_sequence);

    const QString record = QStringLiteral("SOH,KD70,%1,%2,%3V,%4C,GPS LOCK,%5 SAT,%6GB,UP %7s,%8")
                               .arg(m_sequence)
                               .arg(utcNow.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")))
                               .arg(m_supplyVolts, 0, 'f', 2)
                               .arg(m_temperature, 0, 'f', 1)
                               .arg(satellites)
                               .arg(m_storageGb, 0, 'f', 1)
                               .arg(uptime)
                               .arg(m_failed ? QStringLiteral("FAIL") : QStringLiteral("OK"));
    return record.toLatin1();
}

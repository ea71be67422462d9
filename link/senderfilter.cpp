/*
 * Shares the accepted senders between threads by versioned copies: refresh() copies the list only
 * when the caller's version differs from the one set() last raised, and acceptsSender() then works
 * on that copy without the lock.
 */
#include "senderfilter.h"

#include <algorithm>

void SenderFilter::set(std::vector<StationSender> senders)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_senders = std::move(senders);
    ++m_version;
}

void SenderFilter::refresh(std::vector<StationSender> &senders, quint64 &version) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (version == m_version)
        return;
    senders = m_senders;
    version = m_version;
}

bool acceptsSender(const std::vector<StationSender> &senders, const AddressKey &sender, quint32 scope)
{
    return std::any_of(senders.begin(), senders.end(),
                       [&](const StationSender &station) { return station.accepts(sender, scope); });
}

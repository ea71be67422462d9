/*
 * A locked list with an atomic version: set() replaces the list and raises the version, and
 * refresh() copies it only when the caller's version differs.
 */
#include "senderfilter.h"

void SenderFilter::set(std::vector<StationSender> senders)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_senders = std::move(senders);
    m_version.fetch_add(1, std::memory_order_release);
}

void SenderFilter::refresh(std::vector<StationSender> &senders, quint64 &version) const
{
    if (m_version.load(std::memory_order_acquire) == version)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    senders = m_senders;
    version = m_version.load(std::memory_order_relaxed);
}

#pragma once

#include "stationsender.h"

#include <atomic>
#include <mutex>
#include <vector>

// The station's senders, as the window's thread sets them and the receive
// thread reads them: one lock, taken only when they changed.
class SenderFilter
{
public:
    void set(std::vector<StationSender> senders);
    // Copies the senders into senders when they changed since version.
    void refresh(std::vector<StationSender> &senders, quint64 &version) const;

private:
    mutable std::mutex m_mutex;
    std::vector<StationSender> m_senders;
    // Changed under the lock; read without it first, so that the reader
    // takes the lock only when the senders changed.
    std::atomic<quint64> m_version{1};
};

// Inline: the receive thread asks for every datagram.
inline bool acceptsSender(const std::vector<StationSender> &senders, const AddressKey &sender, quint32 scope)
{
    for (const StationSender &station : senders) {
        if (station.accepts(sender, scope))
            return true;
    }
    return false;
}

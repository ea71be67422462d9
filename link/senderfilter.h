#pragma once

#include "stationsender.h"

#include <mutex>
#include <vector>

// The station's senders, as the window's thread sets them and the receive
// thread reads them: one lock, taken once per read.
class SenderFilter
{
public:
    void set(std::vector<StationSender> senders);
    // Copies the senders into senders when they changed since version.
    void refresh(std::vector<StationSender> &senders, quint64 &version) const;

private:
    mutable std::mutex m_mutex;
    std::vector<StationSender> m_senders;
    quint64 m_version = 1;
};

bool acceptsSender(const std::vector<StationSender> &senders, const AddressKey &sender, quint32 scope);

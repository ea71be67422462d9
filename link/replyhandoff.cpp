/*
 * Passes batches of rows between two threads through a queue bounded in bytes. put() swaps a
 * filled batch in and may give an emptied spare back, while take() moves the oldest out and keeps
 * the caller's old one as a spare, so their memory goes round. m_bytes decides when waitForRoom()
 * reports room, and m_wakePending holds back further wakes until finishTaking() finds the queue
 * empty.
 */
#include "replyhandoff.h"

#include <utility>

namespace {

// Emptied rows kept for the reader to fill again.
constexpr size_t kSpares = 8;

} // namespace

bool ReplyHandoff::isDrained() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.empty();
}

bool ReplyHandoff::waitForRoom(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait_for(lock, timeout, [this] { return hasRoom() || m_interrupted; });
    // Used up here, so an interrupt ends one wait, even one that starts after it.
    m_interrupted = false;
    return hasRoom();
}

void ReplyHandoff::interrupt()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
    }
    m_room.notify_all();
}

bool ReplyHandoff::put(ReplyRows &rows)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the swap, which leaves another batch in rows. The bound is not tested here,
    // so the last batch may pass it.
    m_bytes += rows.footprint();
    m_waiting.emplace_back();
    std::swap(m_waiting.back(), rows);
    if (!m_spare.empty()) {
        std::swap(rows, m_spare.back());
        m_spare.pop_back();
    }
    const bool wake = !m_wakePending;
    m_wakePending = true;
    return wake;
}

bool ReplyHandoff::take(ReplyRows &rows)
{
    bool roomAgain = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting.empty())
            return false;
        const bool wasFull = !hasRoom();
        m_bytes -= m_waiting.front().footprint();
        // What the caller held goes back as a spare, its memory kept.
        rows.clear();
        if (rows.footprint() > 0 && m_spare.size() < kSpares)
            m_spare.push_back(std::move(rows));
        rows = std::move(m_waiting.front());
        m_waiting.pop_front();
        roomAgain = wasFull && hasRoom();
    }
    if (roomAgain)
        m_room.notify_all();
    return true;
}

bool ReplyHandoff::finishTaking()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_wakePending = !m_waiting.empty();
    return m_wakePending;
}

void ReplyHandoff::clear()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
        m_bytes = 0;
        m_wakePending = false;
    }
    m_room.notify_all();
}

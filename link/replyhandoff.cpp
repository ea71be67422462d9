#include "replyhandoff.h"

bool ReplyHandoff::put(ReceivedBatch &&batch)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes += batch.footprint();
    m_batches.push_back(std::move(batch));
    if (m_wakePending)
        return false;
    m_wakePending = true;
    return true;
}

bool ReplyHandoff::take(ReceivedBatch &batch, qsizetype room, bool &resumeReader)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    resumeReader = false;
    if (m_batches.empty() || m_batches.front().datagramCount() > room)
        return false;
    batch = std::move(m_batches.front());
    m_batches.pop_front();
    m_bytes -= batch.footprint();
    if (m_readerPaused && m_bytes < m_bound) {
        m_readerPaused = false;
        resumeReader = true;
    }
    return true;
}

bool ReplyHandoff::finishTaking()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A batch put after the last take finds the wake still pending, and so
    // is taken on the next one.
    m_wakePending = !m_batches.empty();
    return m_wakePending;
}

bool ReplyHandoff::pauseIfFull()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_readerPaused = m_bytes >= m_bound;
    return m_readerPaused;
}

void ReplyHandoff::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_batches.clear();
    m_spare.clear();
    m_bytes = 0;
    m_wakePending = false;
    m_readerPaused = false;
}

void ReplyHandoff::recycle(ReceivedBatch &&batch)
{
    // A few, and none of the largest: a burst of long replies is not kept.
    constexpr size_t kSpares = 4;
    constexpr qsizetype kLargest = 8 * 1024 * 1024;
    if (batch.footprint() > kLargest)
        return;
    batch.clear();
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.size() < kSpares)
        m_spare.push_back(std::move(batch));
}

ReceivedBatch ReplyHandoff::reuse()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.empty())
        return {};
    ReceivedBatch batch = std::move(m_spare.back());
    m_spare.pop_back();
    return batch;
}

#include "replyreader.h"

#include "linkconstants.h"

#include <chrono>
#include <thread>

namespace {

// How long the reader waits at most, for a datagram or for room, before it
// looks whether it should stop.
constexpr int kWaitMilliseconds = 25;
// How long the reader lets datagrams gather after a read that found few.
constexpr int kGatherMicroseconds = 100;
// Bytes of datagrams in one batch, at most about: long replies go to the
// window a few at a time, not a hand-off's worth at once.
constexpr qsizetype kBatchBytes = 1024 * 1024;

bool accepts(const std::vector<StationSender> &senders, const DatagramBatch &batch, qsizetype i)
{
    for (const StationSender &sender : senders) {
        if (sender.accepts(batch.sender(i), batch.scope(i)))
            return true;
    }
    return false;
}

} // namespace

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

ReplyReader::ReplyReader(DatagramSocket &socket, const SenderFilter &filter, ReplyHandoff &handoff,
                         std::function<void()> wake)
    : m_socket(socket)
    , m_filter(filter)
    , m_handoff(handoff)
    , m_wake(std::move(wake))
    , m_maxPerWake(kMaxDatagramsPerWake)
{
}

ReplyReader::~ReplyReader()
{
    stop();
}

void ReplyReader::start()
{
    if (m_thread)
        return;
    m_stopping.store(false);
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("peer A replies"));
    // Where the system allows it (Windows does; Linux only with privileges),
    // the reader gets the processor before painting and other programs.
    m_thread->start(QThread::TimeCriticalPriority);
}

void ReplyReader::stop()
{
    if (!m_thread)
        return;
    m_stopping.store(true);
    {
        const std::lock_guard<std::mutex> lock(m_roomMutex);
        m_resumed = true;
    }
    m_room.notify_one();
    m_thread->wait();
    m_thread.reset();
}

void ReplyReader::resume()
{
    {
        const std::lock_guard<std::mutex> lock(m_roomMutex);
        m_resumed = true;
    }
    m_room.notify_one();
}

void ReplyReader::waitForRoom()
{
    std::unique_lock<std::mutex> lock(m_roomMutex);
    m_room.wait_for(lock, std::chrono::milliseconds(kWaitMilliseconds), [this] { return m_resumed; });
    m_resumed = false;
}

void ReplyReader::run()
{
    std::vector<StationSender> senders;
    quint64 version = 0;
    while (!m_stopping.load()) {
        if (m_handoff.pauseIfFull()) {
            waitForRoom();
            continue;
        }
        if (!m_socket.waitForDatagrams(kWaitMilliseconds) || m_stopping.load())
            continue;
        m_filter.refresh(senders, version);
        ReceivedBatch batch = read(senders);
        if (batch.isEmpty())
            continue;
        const bool small = batch.datagramCount() < kReceiveChunk;
        if (m_handoff.put(std::move(batch)))
            m_wake();
        // In a flood, a moment's wait lets the next read take many datagrams
        // at once, not one per wake-up; a lone reply went out before it.
        if (small)
            std::this_thread::sleep_for(std::chrono::microseconds(kGatherMicroseconds));
    }
}

ReceivedBatch ReplyReader::read(const std::vector<StationSender> &senders)
{
    ReceivedBatch batch = m_handoff.reuse();
    DatagramBatch &raw = m_raw;
    const qsizetype most = m_maxPerWake.load();
    qsizetype read = 0;
    while (read < most) {
        const qsizetype n = m_socket.receive(raw, qMin(kReceiveChunk, most - read));
        if (n == 0)
            break;
        read += n;
        for (qsizetype i = 0; i < n; ++i) {
            if (accepts(senders, raw, i))
                batch.addDatagram(raw.data(i), raw.sender(i));
            else
                batch.addIgnored();
        }
        if (batch.footprint() >= kBatchBytes)
            break;
    }
    return batch;
}

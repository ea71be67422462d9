#include "replyreader.h"

#include "datagramsocket.h"
#include "linkconstants.h"

ReplyReader::ReplyReader(DatagramSocket &socket, const SenderFilter &filter, ReplyHandoff &handoff,
                         std::function<void()> wake)
    : m_socket(socket)
    , m_filter(filter)
    , m_handoff(handoff)
    , m_wake(std::move(wake))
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
    m_handoff.interrupt();
    m_thread->wait();
    m_thread.reset();
    m_rows.clear();
}

void ReplyReader::run()
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds gather(kGatherWait);
    auto lastHandOver = Clock::now() - gather;
    while (!m_stopping.load(std::memory_order_relaxed)) {
        if (m_rows.isEmpty()) {
            if (m_socket.waitForDatagrams(kPollWait))
                readWaiting();
            continue;
        }
        // Rows go to a window that has taken all before them at once, but not
        // more often than every kGatherWait: in a flood, each wake of the
        // window then takes many replies, not one.
        const auto since = Clock::now() - lastHandOver;
        if (m_rows.isFull() || (since >= gather && m_handoff.isDrained())) {
            if (handOver())
                lastHandOver = Clock::now();
            continue;
        }
        if (m_socket.waitForDatagrams(kGatherWait)) {
            readWaiting();
        } else if (handOver()) { // quiet: what was gathered goes now
            lastHandOver = Clock::now();
        }
    }
}

bool ReplyReader::handOver()
{
    // Full: the datagrams wait in the socket until the window takes some.
    if (!m_handoff.waitForRoom(std::chrono::milliseconds(kPollWait)))
        return false;
    if (m_handoff.put(m_rows))
        m_wake();
    return true;
}

void ReplyReader::readWaiting()
{
    m_filter.refresh(m_senders, m_sendersVersion);
    // A bounded round, so that a flood still lets the reader hand over and
    // look whether it is to stop.
    qsizetype read = 0;
    while (read < kMaxDatagramsPerWake && !m_rows.isFull()) {
        const qsizetype n = m_socket.receive(m_datagrams, kReceiveChunk);
        if (n == 0)
            return;
        read += n;
        for (qsizetype i = 0; i < n; ++i) {
            if (acceptsSender(m_senders, m_datagrams.sender(i), m_datagrams.scope(i)))
                m_rows.addDatagram(m_datagrams.data(i), m_datagrams.sender(i));
            else
                m_rows.addIgnored();
        }
    }
}

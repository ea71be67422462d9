#include "replyreader.h"

#include "datagramsocket.h"
#include "linkconstants.h"
#include "receiveround.h"
#include "threadpriority.h"

#include <future>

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
    std::promise<bool> raised;
    std::future<bool> whetherRaised = raised.get_future();
    m_thread.reset(QThread::create([this, &raised] {
        // Where the system grants it, the reader gets the processor before
        // painting and other programs; the caller learns whether it did.
        raised.set_value(raiseThisThreadPriority());
        run();
    }));
    m_thread->setObjectName(QStringLiteral("peer A replies"));
    m_thread->start();
    m_raisedPriority = whetherRaised.get();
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
    m_rowsFull = false;
    m_moreWaiting = false;
    m_datagrams.clear(); // views into the socket's buffer: stale now
    m_nextDatagram = 0;
}

void ReplyReader::run()
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds gather(kGatherWait);
    auto lastHandOver = Clock::now() - gather;
    while (!m_stopping.load(std::memory_order_relaxed)) {
        // While datagrams keep coming, the next are read without a poll()
        // first: the last round stopped with more waiting.
        if (m_rows.isEmpty()) {
            if (m_moreWaiting || m_socket.waitForDatagrams(kPollWait))
                readWaiting();
            continue;
        }
        // Rows go to a window that has taken all before them at once, but not
        // more often than every kGatherWait: in a flood, each wake of the
        // window then takes many replies, not one.
        const auto since = Clock::now() - lastHandOver;
        if (m_rowsFull || (since >= gather && m_handoff.isDrained())) {
            if (handOver())
                lastHandOver = Clock::now();
            continue;
        }
        if (m_moreWaiting || m_socket.waitForDatagrams(kGatherWait)) {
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
    // The next rows get memory like these had, where the hand-off had none
    // to give back: the rows kept by the window take theirs along.
    const qsizetype bytes = m_rows.bytes().size();
    const qsizetype rows = m_rows.rowCount();
    if (m_handoff.put(m_rows))
        m_wake();
    m_rows.reserve(bytes + bytes / 2, rows + rows / 2);
    m_rowsFull = false;
    // What did not fit comes first in the new rows.
    takeDatagrams();
    return true;
}

void ReplyReader::readWaiting()
{
    m_filter.refresh(m_senders, m_sendersVersion);
    // A bounded round, so that a flood still lets the reader hand over and
    // look whether it is to stop; it ends early once the rows are full.
    m_moreWaiting = readRound(m_socket, m_datagrams, kMaxDatagramsPerWake, [this](const DatagramBatch &) {
        m_nextDatagram = 0;
        takeDatagrams();
        return !m_rowsFull;
    });
}

void ReplyReader::takeDatagrams()
{
    for (; m_nextDatagram < m_datagrams.count(); ++m_nextDatagram) {
        const qsizetype i = m_nextDatagram;
        if (!acceptsSender(m_senders, m_datagrams.sender(i), m_datagrams.scope(i))) {
            m_rows.addIgnored();
            continue;
        }
        const QByteArrayView data = m_datagrams.data(i);
        if (!m_rows.hasRoomFor(data.size())) {
            m_rowsFull = true;
            return;
        }
        m_rows.addDatagram(data, m_datagrams.sender(i));
    }
}

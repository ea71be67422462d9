#pragma once

#include "datagramsocket.h"
#include "replyhandoff.h"
#include "stationsender.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The station's senders, as the window sets them and the receive thread
// reads them: one lock, taken once per read.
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

// Reads the socket on a thread of its own, at a raised priority where the
// system gives one without privileges: at most maxPerWake datagrams per
// read, the station's copied with their rows cut (ReceivedBatch), the rest
// counted as ignored, each read put into the hand-off as one batch. wake()
// is called on the reader's thread when the window must come for them.
//
// The socket is only read here while the reader runs; the caller keeps the
// socket, the filter and the hand-off alive and stops the reader before it
// closes the socket. stop() returns within the reader's wait (25 ms).
class ReplyReader
{
public:
    ReplyReader(DatagramSocket &socket, const SenderFilter &filter, ReplyHandoff &handoff,
                std::function<void()> wake);
    ~ReplyReader();

    void setMaxPerWake(qsizetype count) { m_maxPerWake.store(qMax<qsizetype>(1, count)); }
    void start();
    void stop();
    // Wakes a reader that stopped for room in the hand-off.
    void resume();

private:
    void run();
    void waitForRoom();
    ReceivedBatch read(const std::vector<StationSender> &senders);

    DatagramSocket &m_socket;
    const SenderFilter &m_filter;
    ReplyHandoff &m_handoff;
    std::function<void()> m_wake;
    DatagramBatch m_raw; // the reader's own: views into the socket's buffer
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<qsizetype> m_maxPerWake;
    std::mutex m_roomMutex;
    std::condition_variable m_room;
    bool m_resumed = false;
};

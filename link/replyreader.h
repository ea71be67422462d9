#pragma once

#include "datagrambatch.h"
#include "replyhandoff.h"
#include "senderfilter.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class DatagramSocket;

// Reads the socket on a thread of its own, at a raised priority where the
// system gives one without privileges: checks each datagram's sender against
// the filter, cuts the station's replies into rows (ReplyRows) and puts them
// in the hand-off, and calls wake (on its own thread) when the window must
// come for them.
//
// Rows go to the window at once when it has taken all before them, at most
// once per kGatherWait; otherwise they gather, up to a full ReplyRows, so that
// the window takes few large ones, not many small ones. Rows wait in the
// reader no longer than datagrams keep coming, and then kGatherWait.
//
// The caller keeps the socket, the filter and the hand-off alive, and stops
// the reader before it closes the socket. stop() returns within the reader's
// longest wait (kPollWait).
class ReplyReader
{
public:
    ReplyReader(DatagramSocket &socket, const SenderFilter &filter, ReplyHandoff &handoff, std::function<void()> wake);
    ~ReplyReader();
    ReplyReader(const ReplyReader &) = delete;
    ReplyReader &operator=(const ReplyReader &) = delete;

    void start();
    void stop();
    bool isRunning() const { return m_thread != nullptr; }
    // Whether the system gave the reader a raised priority when it started.
    bool hasRaisedPriority() const { return m_raisedPriority; }

    static constexpr int kPollWait = 20;  // ms
    static constexpr int kGatherWait = 1; // ms

private:
    void run();
    void readWaiting();
    void takeDatagrams();
    bool handOver();

    DatagramSocket &m_socket;
    const SenderFilter &m_filter;
    ReplyHandoff &m_handoff;
    std::function<void()> m_wake;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stopping{false};
    bool m_raisedPriority = false;
    // The reader's own, touched only on its thread while it runs.
    DatagramBatch m_datagrams;
    qsizetype m_nextDatagram = 0; // in m_datagrams: the first not yet taken
    ReplyRows m_rows;
    bool m_rowsFull = false;    // the next datagram does not fit
    bool m_moreWaiting = false; // the last round of reads stopped with datagrams left
    std::vector<StationSender> m_senders;
    quint64 m_sendersVersion = 0;
};

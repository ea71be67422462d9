#pragma once

#include "replyrows.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// Rows on their way from the receive thread to the window's thread, under
// one lock held only to put rows in or take them out, so the reader never
// waits on the window's work. It is bounded in bytes: once the rows waiting
// hold the bound, the reader stops reading (datagrams then wait in the
// socket's receive buffer, and what that cannot hold the system counts as
// dropped) until the window has taken some.
class ReplyHandoff
{
public:
    explicit ReplyHandoff(qsizetype boundBytes)
        : m_bound(boundBytes)
    {
    }

    // The reader's side.
    // Whether the window has taken all that was put in: then rows go to it
    // at once, however few.
    bool isDrained() const;
    // Waits up to timeout for room; true when there is room.
    bool waitForRoom(std::chrono::milliseconds timeout);
    // Puts rows in, and leaves them empty. Returns true when the window must
    // be woken to take them: no wake is on its way.
    bool put(ReplyRows &rows);
    // Ends a wait for room at once (the reader is to stop).
    void interrupt();

    // The window's side.
    // The oldest rows, if any: swapped into rows.
    bool take(ReplyRows &rows);
    // The window is done taking for this wake; true when more waits and it
    // must come back for it.
    bool finishTaking();
    void clear();

private:
    bool hasRoom() const { return m_bytes < m_bound; }

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<ReplyRows> m_waiting;
    std::vector<ReplyRows> m_spare; // taken ones, their memory kept for the reader
    qsizetype m_bytes = 0;
    qsizetype m_bound;
    bool m_wakePending = false;
    bool m_interrupted = false;
};

#pragma once

#include "receivedbatch.h"

#include <deque>
#include <mutex>
#include <vector>

// Batches on their way from the receive thread to the window's thread: one
// lock, held only to put a batch in or take one out, so the reader never
// waits on the window's work. It is bounded: once the batches waiting hold
// more than the bound, the reader stops reading (the datagrams wait in the
// socket's own buffer, and what that cannot hold the system counts as
// dropped) until the window has taken some.
class ReplyHandoff
{
public:
    explicit ReplyHandoff(qsizetype boundBytes)
        : m_bound(boundBytes)
    {
    }

    // Returns true when the window must be woken to take it: nothing was
    // waiting, and no wake is on its way.
    bool put(ReceivedBatch &&batch);
    // The oldest batch, if any and if it holds at most room datagrams.
    // resumeReader is set when the reader had stopped for room and now has it
    // again.
    bool take(ReceivedBatch &batch, qsizetype room, bool &resumeReader);
    // The window calls this when it has taken what it will for now; returns
    // true when more waits (it should come back for it).
    bool finishTaking();
    // Called by the reader before it reads: true, and the reader must stop,
    // when the bound is reached.
    bool pauseIfFull();
    void clear();
    // Batches the window is done with, kept with their memory for the reader,
    // so that a flood does not allocate for each read.
    void recycle(ReceivedBatch &&batch);
    ReceivedBatch reuse();

private:
    std::mutex m_mutex;
    std::deque<ReceivedBatch> m_batches;
    std::vector<ReceivedBatch> m_spare;
    qsizetype m_bytes = 0;
    qsizetype m_bound;
    bool m_wakePending = false;
    bool m_readerPaused = false;
};

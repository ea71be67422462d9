/*
 * Turns SIGHUP, SIGTERM and SIGINT into Qt signals: the handler writes the signal's number to a
 * pipe, and a notifier on the other end has the event loop read it and emit, where ordinary code
 * may run.
 */
#include "unixsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's end that the handler writes to: a handler can reach nothing else.
volatile sig_atomic_t writeEnd = -1;

void handle(int number)
{
    // The handler can interrupt code that is about to read errno, which write() may change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (writeEnd >= 0) [[maybe_unused]]
        const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

void setHandler(int number, void (*handler)(int))
{
    struct sigaction action
    { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

} // namespace

UnixSignals::UnixSignals(QObject *parent)
    : QObject(parent)
{
    // While one object holds the handlers, a second stays idle: its m_notifier is null, so its
    // destructor leaves them alone.
    if (writeEnd >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(qintptr(m_pipe[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::readSignals);
    for (const int number : {SIGHUP, SIGTERM, SIGINT})
        setHandler(number, handle);
}

UnixSignals::~UnixSignals()
{
    if (!m_notifier)
        return;
    for (const int number : {SIGHUP, SIGTERM, SIGINT})
        setHandler(number, SIG_DFL);
    writeEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void UnixSignals::readSignals()
{
    unsigned char numbers[64];
    ssize_t count = 0;
    // The pipe does not block, so read() fails once it is empty and ends the loop.
    while ((count = ::read(m_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (numbers[i] == SIGHUP)
                emit hangUp();
            else
                emit terminate();
        }
    }
}

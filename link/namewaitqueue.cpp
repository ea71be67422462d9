/*
 * Holds requests until their name is answered or their deadline passes. Each request sits in a
 * list under its lower-case name, while a second queue, sorted by deadline, refers to it by name
 * and serial. Taking a request by name or station leaves its deadline entry behind, to be skipped
 * when it comes up. After overdue() the owner must call takeOverdue(), since the single-shot timer
 * is armed again only when requests are added or taken.
 */
#include "namewaitqueue.h"

#include "takeif.h"

#include <algorithm>

NameWaitQueue::NameWaitQueue(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NameWaitQueue::overdue);
}

void NameWaitQueue::add(Request request)
{
    request.serial = ++m_lastSerial;
    const QString key = request.name.toLower();
    const Due due{request.deadline, key, request.serial};
    // A negative station is counted under 0, here and in taken(), so that the two stay in balance.
    const size_t station = size_t(std::max(0, request.station));
    if (station >= m_waitingOf.size())
        m_waitingOf.resize(station + 1);
    ++m_waitingOf[station];
    ++m_count;
    m_byName[key].push_back(std::move(request));
    // With one lookup time for all, each deadline is the latest: appended.
    const auto at =
        std::upper_bound(m_due.begin(), m_due.end(), due.deadline,
                         [](const QDeadlineTimer &deadline, const Due &other) { return deadline < other.deadline; });
    // Equal deadlines keep the order of adding, as upper_bound goes past them.
    m_due.insert(at, due);
    arm();
}

bool NameWaitQueue::waitsFor(const QString &name) const
{
    return m_count > 0 && m_byName.contains(name.toLower());
}

bool NameWaitQueue::stationWaits(int station) const
{
    return station >= 0 && size_t(station) < m_waitingOf.size() && m_waitingOf[size_t(station)] > 0;
}

void NameWaitQueue::taken(const Request &request)
{
    --m_waitingOf[size_t(std::max(0, request.station))];
    --m_count;
}

std::vector<NameWaitQueue::Request> NameWaitQueue::takeName(const QString &name)
{
    std::vector<Request> requests = m_byName.take(name.toLower());
    for (const Request &request : requests)
        taken(request);
    arm();
    return requests;
}

std::vector<NameWaitQueue::Request> NameWaitQueue::takeStation(int station, const QString &name)
{
    if (!stationWaits(station))
        return {};
    const QString key = name.toLower();
    const auto found = m_byName.find(key);
    if (found == m_byName.end())
        return {};
    std::vector<Request> requests =
        takeIf(*found, [station](const Request &request) { return request.station == station; });
    if (found->empty())
        m_byName.remove(key);
    for (const Request &request : requests)
        taken(request);
    arm();
    return requests;
}

std::vector<NameWaitQueue::Request> NameWaitQueue::takeOverdue()
{
    std::vector<Request> overdue;
    while (!m_due.empty() && m_due.front().deadline.hasExpired()) {
        // Copied, because pop_front() destroys the entry that the search below still needs.
        const Due due = m_due.front();
        m_due.pop_front();
        const auto found = m_byName.find(due.key);
        if (found == m_byName.end())
            continue;
        std::vector<Request> &requests = *found;
        const auto request = std::find_if(requests.begin(), requests.end(),
                                          [&due](const Request &waiting) { return waiting.serial == due.serial; });
        if (request == requests.end())
            continue; // released or taken since
        taken(*request);
        overdue.push_back(std::move(*request));
        requests.erase(request);
        if (requests.empty())
            m_byName.remove(due.key);
    }
    arm();
    return overdue;
}

void NameWaitQueue::clear()
{
    m_byName.clear();
    m_due.clear();
    m_waitingOf.clear();
    m_count = 0;
    m_timer.stop();
}

void NameWaitQueue::arm()
{
    if (m_count == 0) {
        // With no request waiting, whatever is left here belongs to requests already taken.
        m_due.clear();
        m_timer.stop();
        return;
    }
    // Not empty here: a waiting request keeps its entry until takeOverdue() takes both. The entry
    // may be a taken request's, and then the wake-up can yield nothing and just arms the next one.
    const QDeadlineTimer first = m_due.front().deadline;
    if (m_timer.isActive() && first == m_armedFor)
        return;
    m_armedFor = first;
    // Rounded up so as not to ask for a wake-up before the deadline: 4.2 ms left starts a timer of
    // 5 ms.
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(first.remainingTimeAsDuration()));
}

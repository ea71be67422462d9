#include "namelookup.h"

#include <QSet>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A worker with nothing to do for this long ends; another starts when needed.
constexpr std::chrono::seconds kWorkerIdle{30};

} // namespace

// Shared with the workers, which may outlive the NameLookup: a worker hands
// its answer over only while the owner is still there.
struct NameLookup::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    NameLookup *owner = nullptr;
    std::deque<QString> queue; // names (lower case) not yet started
    QSet<QString> abandoned;   // queued names nobody waits for any more
    int workers = 0;
    int idle = 0;
};

NameLookup::NameLookup(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

NameLookup::~NameLookup()
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
    m_shared->queue.clear();
    m_shared->wake.notify_all();
}

int NameLookup::workers() const
{
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->workers;
}

void NameLookup::lookUp(const QString &name)
{
    const QString key = name.toLower();
    Entry &entry = m_entries[key];
    if (entry.underWay || freshAnswer(key))
        return;
    entry.underWay = true;
    ++m_waiting;
    if (m_waiting > kMaxWaiting) {
        refuse(key, QStringLiteral("%1 station names are being looked up already").arg(kMaxWaiting));
        return;
    }
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (m_shared->abandoned.remove(key))
        return; // still queued: wanted again
    m_shared->queue.push_back(key);
    if (m_shared->idle > 0) {
        m_shared->wake.notify_one();
        return;
    }
    if (m_shared->workers >= kWorkers || startWorker())
        return;
    // No thread could start: with none running, nothing would take the name.
    if (m_shared->workers == 0) {
        m_shared->queue.pop_back();
        lock.unlock();
        refuse(key, QStringLiteral("the system could not start a lookup"));
    }
}

bool NameLookup::startWorker()
{
    try {
        std::thread([shared = m_shared] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            for (;;) {
                ++shared->idle;
                const bool work = shared->wake.wait_for(lock, kWorkerIdle,
                                                        [&shared] { return !shared->queue.empty() || !shared->owner; });
                --shared->idle;
                if (!work || !shared->owner)
                    break;
                const QString name = shared->queue.front();
                shared->queue.pop_front();
                if (shared->abandoned.remove(name))
                    continue;
                lock.unlock();
                const ResolvedHost answer = resolveHost(name);
                lock.lock();
                if (NameLookup *owner = shared->owner) {
                    // Posted to the owner's thread; dropped with the owner if it goes first.
                    QMetaObject::invokeMethod(
                        owner, [owner, name, answer] { owner->take(name, answer); }, Qt::QueuedConnection);
                }
            }
            --shared->workers;
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    ++m_shared->workers;
    return true;
}

void NameLookup::abandon(const QString &name)
{
    const QString key = name.toLower();
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || !found->underWay)
        return;
    const std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Only a name still queued: one being looked up brings its answer.
    if (std::find(m_shared->queue.begin(), m_shared->queue.end(), key) == m_shared->queue.end()
        || m_shared->abandoned.contains(key))
        return;
    m_shared->abandoned.insert(key);
    found->underWay = false;
    --m_waiting;
    if (!found->age.isValid())
        m_entries.remove(key);
}

void NameLookup::refuse(const QString &key, const QString &why)
{
    QMetaObject::invokeMethod(
        this,
        [this, key, why] {
            const auto found = m_entries.find(key);
            if (found == m_entries.end() || !found->underWay)
                return; // abandoned meanwhile
            found->underWay = false;
            --m_waiting;
            if (!found->age.isValid())
                m_entries.remove(key);
            emit refused(key, why);
        },
        Qt::QueuedConnection);
}

const ResolvedHost *NameLookup::freshAnswer(const QString &name) const
{
    const auto found = m_entries.constFind(name.toLower());
    if (found == m_entries.constEnd() || !found->age.isValid())
        return nullptr;
    const auto lifetime = found->answer.addresses.isEmpty() ? kFailureLifetime : kAnswerLifetime;
    if (found->age.hasExpired(std::chrono::milliseconds(lifetime).count()))
        return nullptr;
    return &found->answer;
}

const ResolvedHost *NameLookup::lastAnswer(const QString &name) const
{
    const auto found = m_entries.constFind(name.toLower());
    return found == m_entries.constEnd() || !found->age.isValid() ? nullptr : &found->answer;
}

void NameLookup::take(const QString &key, const ResolvedHost &answer)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || !found->underWay)
        return; // abandoned meanwhile
    found->underWay = false;
    --m_waiting;
    found->answer = answer;
    found->age.start();
    if (m_entries.size() > kMaxAnswers)
        makeRoom(); // keeps this answer, fresh
    emit answered(key);
}

void NameLookup::makeRoom()
{
    // Answers past their lifetime go first; if that is not room enough,
    // every answer not under way (they are looked up again when asked).
    m_entries.removeIf([this](const auto &entry) { return !entry->underWay && !freshAnswer(entry.key()); });
    if (m_entries.size() <= kMaxAnswers * 3 / 4)
        return;
    qsizetype excess = m_entries.size() - kMaxAnswers / 2;
    m_entries.removeIf([&excess](const auto &entry) {
        if (excess <= 0 || entry->underWay)
            return false;
        --excess;
        return true;
    });
}

#include "namelookup.h"

#include <mutex>
#include <system_error>
#include <thread>

// Shared with the lookup threads, which may outlive the NameLookup: a thread
// hands its answer over only while the owner is still there.
struct NameLookup::Mailbox
{
    std::mutex mutex;
    NameLookup *owner = nullptr;
};

NameLookup::NameLookup(QObject *parent)
    : QObject(parent)
    , m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->owner = this;
}

NameLookup::~NameLookup()
{
    const std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->owner = nullptr;
}

void NameLookup::lookUp(const QString &name)
{
    Entry &entry = m_entries[name.toLower()];
    if (entry.underWay || freshAnswer(name))
        return;
    entry.underWay = true;
    try {
        std::thread([mailbox = m_mailbox, name] {
            const ResolvedHost answer = resolveHost(name);
            const std::lock_guard<std::mutex> lock(mailbox->mutex);
            if (NameLookup *owner = mailbox->owner) {
                // Posted to the owner's thread; dropped with the owner if it goes first.
                QMetaObject::invokeMethod(
                    owner, [owner, name, answer] { owner->take(name, answer); }, Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error &) {
        const ResolvedHost failed{{}, QStringLiteral("the system could not start a lookup")};
        QMetaObject::invokeMethod(
            this, [this, name, failed] { take(name, failed); }, Qt::QueuedConnection);
    }
}

const ResolvedHost *NameLookup::freshAnswer(const QString &name) const
{
    const auto found = m_entries.constFind(name.toLower());
    if (found == m_entries.constEnd() || !found->age.isValid()
        || found->age.hasExpired(std::chrono::milliseconds(kAnswerLifetime).count()))
        return nullptr;
    return &found->answer;
}

const ResolvedHost *NameLookup::lastAnswer(const QString &name) const
{
    const auto found = m_entries.constFind(name.toLower());
    return found == m_entries.constEnd() || !found->age.isValid() ? nullptr : &found->answer;
}

void NameLookup::take(const QString &name, const ResolvedHost &answer)
{
    Entry &entry = m_entries[name.toLower()];
    entry.underWay = false;
    entry.answer = answer;
    entry.age.start();
    emit answered(name);
}

#pragma once

#include "hostresolver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>

// Host names looked up with the system resolver by a small pool of worker
// threads, so that a slow or silent name server holds up nothing: not the
// event loop, not other stations, not the program's exit (a lookup still
// running then is simply abandoned). Everything is bounded: at most
// kWorkers threads, at most kMaxWaiting names queued or under way (more are
// refused), and at most kMaxAnswers answers kept. An address found is fresh for kAnswerLifetime, a failure
// for kFailureLifetime; an older answer still tells where a station was
// found until the next one replaces it or room is needed.
class NameLookup : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWorkers = 8;
    static constexpr int kMaxWaiting = 4096;
    static constexpr int kMaxAnswers = 8192;
    static constexpr std::chrono::seconds kAnswerLifetime{30};
    static constexpr std::chrono::seconds kFailureLifetime{5};

    explicit NameLookup(QObject *parent = nullptr);
    ~NameLookup() override;

    // Starts a lookup of name, unless one is under way or a fresh answer is
    // known. answered() follows from the event loop, or refused() when no
    // lookup could be made.
    void lookUp(const QString &name);
    // Nobody waits for name any more: a lookup of it not yet started is not made.
    void abandon(const QString &name);
    // The answer that came within its lifetime, or nullptr.
    const ResolvedHost *freshAnswer(const QString &name) const;
    // The last answer, however old, or nullptr.
    const ResolvedHost *lastAnswer(const QString &name) const;

    // Names queued or being looked up; answers kept; worker threads running.
    int waiting() const { return m_waiting; }
    int answersKept() const { return int(m_entries.size()); }
    int workers() const;

signals:
    // An answer for name came (it may have come late).
    void answered(const QString &name);
    // No lookup of name could be made: too many wait, or no thread would start.
    void refused(const QString &name, const QString &why);

private:
    struct Entry
    {
        ResolvedHost answer;
        QElapsedTimer age; // valid once an answer came
        bool underWay = false;
    };
    struct Shared; // the queue, shared with the workers

    void take(const QString &key, const ResolvedHost &answer);
    void refuse(const QString &key, const QString &why);
    bool startWorker();
    void makeRoom();

    QHash<QString, Entry> m_entries; // by name, lower case
    int m_waiting = 0;
    std::shared_ptr<Shared> m_shared;
};

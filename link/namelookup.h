#pragma once

#include "hostresolver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>

// Host names looked up with the system resolver, each on a thread of its own,
// so that a slow or silent name server holds up nothing: not the event loop,
// not other stations, not the program's exit (a lookup still running then is
// simply abandoned). An answer, a failure included, is fresh for
// kAnswerLifetime; after that it still tells where a station was found until
// the next answer replaces it.
class NameLookup : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kAnswerLifetime{30};

    explicit NameLookup(QObject *parent = nullptr);
    ~NameLookup() override;

    // Starts a lookup of name, unless one is under way or a fresh answer is known.
    void lookUp(const QString &name);
    // The answer that came within kAnswerLifetime, or nullptr.
    const ResolvedHost *freshAnswer(const QString &name) const;
    // The last answer, however old, or nullptr.
    const ResolvedHost *lastAnswer(const QString &name) const;

signals:
    // An answer for name came (it may have come late).
    void answered(const QString &name);

private:
    struct Entry
    {
        ResolvedHost answer;
        QElapsedTimer age; // valid once an answer came
        bool underWay = false;
    };
    struct Mailbox; // where lookup threads leave their answers

    void take(const QString &name, const ResolvedHost &answer);

    QHash<QString, Entry> m_entries; // by name, lower case
    std::shared_ptr<Mailbox> m_mailbox;
};

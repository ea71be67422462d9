#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <vector>

// Requests that wait for their station's name to be looked up, kept by name
// (case does not matter), each until its deadline. Requests to one name stay
// in the order they were added. A timer armed for the earliest deadline (no
// polling) raises overdue() once one has passed; takeOverdue() gives them.
class NameWaitQueue : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        int station = 0; // the endpoint's station the request is for
        QByteArray datagram;
        quint16 port = 0;
        QString name;  // the station's name, being looked up
        QString shown; // the station as the operator gave it
        QDeadlineTimer deadline;
        quint64 serial = 0; // set by add()
    };

    explicit NameWaitQueue(QObject *parent = nullptr);

    void add(Request request);
    qsizetype count() const { return m_count; }
    bool waitsFor(const QString &name) const;
    bool stationWaits(int station) const;

    // Each takes requests out of the queue in their order, so that whatever
    // is done with them afterwards may change the queue freely.
    std::vector<Request> takeName(const QString &name);
    std::vector<Request> takeStation(int station, const QString &name);
    std::vector<Request> takeOverdue();
    void clear();

signals:
    void overdue();

private:
    struct Due
    {
        QDeadlineTimer deadline;
        QString key;
        quint64 serial = 0;
    };

    void taken(const Request &request);
    void arm();

    QHash<QString, std::vector<Request>> m_byName; // by name in lower case
    std::deque<Due> m_due;                         // by deadline; entries of requests taken since are passed over
    std::vector<int> m_waitingOf;                  // requests waiting, by station
    QTimer m_timer;
    QDeadlineTimer m_armedFor; // the deadline the timer runs for
    quint64 m_lastSerial = 0;
    qsizetype m_count = 0;
};

#pragma once

#include <QObject>
#include <QTimer>

class Prober;
class SohExporter;

// How the exporter ends when asked to (SIGTERM): it takes no new
// connection, lets the probes under way finish within their limits and their
// answers go out, and then ends the event loop with status 0. Asked a second
// time, it ends at once.
class ShutdownWhenIdle : public QObject
{
    Q_OBJECT
public:
    ShutdownWhenIdle(Prober *prober, SohExporter *exporter, QObject *parent = nullptr);

    void start();

private:
    void look();

    Prober *m_prober = nullptr;
    SohExporter *m_exporter = nullptr;
    QTimer m_look;
    int m_idleLooks = 0;
    bool m_started = false;
};

#include "shutdownwhenidle.h"

#include "exportrequest.h"
#include "prober.h"
#include "sohexporter.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kLookMs = 50;
// Looks with no probe under way before it ends: the last answers go out meanwhile.
constexpr int kIdleLooks = 4;

} // namespace

ShutdownWhenIdle::ShutdownWhenIdle(Prober *prober, SohExporter *exporter, QObject *parent)
    : QObject(parent)
    , m_prober(prober)
    , m_exporter(exporter)
{
    connect(&m_look, &QTimer::timeout, this, &ShutdownWhenIdle::look);
}

void ShutdownWhenIdle::start()
{
    if (m_started) {
        QCoreApplication::exit(0);
        return;
    }
    m_started = true;
    std::fprintf(stderr, "peer_a: the exporter ends once the %lld probes under way have finished\n",
                 static_cast<long long>(m_prober->running()));
    std::fflush(stderr);
    m_exporter->stopListening();
    m_look.start(kLookMs);
    // No probe lasts longer than the longest limit.
    QTimer::singleShot(kLongestProbeLimit + std::chrono::seconds(1), this, [] { QCoreApplication::exit(0); });
}

void ShutdownWhenIdle::look()
{
    m_idleLooks = m_prober->running() > 0 ? 0 : m_idleLooks + 1;
    if (m_idleLooks >= kIdleLooks)
        QCoreApplication::exit(0);
}

#pragma once

#include <QByteArray>

// The standard process_* metrics of a Prometheus exporter, read from the
// system: start time, CPU seconds, resident and virtual memory, open and
// largest number of file descriptors. Those the system does not tell are left out.
QByteArray formatProcessMetrics();

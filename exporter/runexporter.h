#pragma once

#include "exporteroptions.h"

// Runs peer A as a Prometheus exporter until it is stopped. Returns the exit
// status: 1 when it cannot start (its ports, its list of stations), with why
// on standard error.
int runExporter(const ExporterOptions &options, int argc, char *argv[]);

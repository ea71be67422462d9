#pragma once

#include "queryoptions.h"
#include "standardstreams.h"

// Runs the SOH query of one station or of many, without a window or a
// display, prints its result, and returns the exit status by the
// monitoring-plugin convention (UNKNOWN, too, when the result could not be
// written).
int runQuery(const QueryOptions &options, int argc, char *argv[], const StandardStreams &streams);

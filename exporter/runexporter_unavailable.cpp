#include "runexporter.h"

#include <cstdio>

// This build has no exporter (the Windows one): it says so.
int runExporter(const ExporterOptions &, int, char *[])
{
    std::fprintf(stderr, "peer_a: this build of peer A has no exporter; it runs on Linux\n");
    return 1;
}

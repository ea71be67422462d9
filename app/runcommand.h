#pragma once

#include "commandline.h"

// Does what a command line asks that needs no window: prints the help or the
// version, refuses a bad command line, or runs the SOH query. Returns the
// exit status.
int runWithoutWindow(const CommandLine &command, int argc, char *argv[]);

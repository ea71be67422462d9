#pragma once

#include "commandline.h"

// Does what a command line asks that needs no window: prints the help or the
// version, refuses a bad command line, or runs the SOH query. Returns the
// exit status.
int runWithoutWindow(const CommandLine &command, int argc, char *argv[]);

// Whether the window can open here; if not, says why and what works
// without one, and gives the exit status to end with.
bool canOpenWindow(int &exitStatus);

#pragma once

// Keeps Qt's own diagnostics (the platform plugin's notes on DPI awareness,
// icons and the display, which a user can do nothing about) off the console
// in a release build; peer A's own messages are written to its streams and
// stay. A debug build shows them all, and QT_LOGGING_RULES (for example
// "qt.*=true") turns them back on in any build. Call before any Qt object
// exists.
void quietQtDiagnostics();

#pragma once

#include <QtGlobal>

// Raises the calling thread's scheduling priority above normal where the
// system grants it without privileges or setup: on Windows always; on Linux
// as far as the user's RLIMIT_NICE allows (none by default), or fully for a
// user allowed to (CAP_SYS_NICE). Returns whether it was raised.
bool raiseThisThreadPriority();

// Linux: how far a thread's niceness is lowered from current, kNiceRaise at
// most: RLIMIT_NICE niceLimit lets a user go down to 20 - niceLimit. Returns
// current where it may go no lower.
inline constexpr int kNiceRaise = 5; // three times a normal thread's share of a busy core
int raisedNiceness(int current, quint64 niceLimit);

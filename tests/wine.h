#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Whether this Windows build runs under Wine, whose loopback is not quite
// Windows': a datagram from 127.0.0.2 (or any other 127.x address) arrives
// as though it came from 127.0.0.1, and a port bound on one 127.x address is
// taken on all of them. Tests that need a second loopback sender skip there.
inline bool runningUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

#define SKIP_UNDER_WINE_LOOPBACK()                                                                                     \
    do {                                                                                                               \
        if (runningUnderWine())                                                                                        \
            QSKIP("Wine takes every 127.x address as 127.0.0.1, so a second loopback sender cannot be told apart");    \
    } while (false)

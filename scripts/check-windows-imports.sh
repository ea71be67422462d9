#!/usr/bin/env bash
# Checks that Windows programs import only Windows' own DLLs, so that they
# run from any folder with nothing beside them: no MinGW runtime
# (libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll), no Qt DLL.
# Usage: check-windows-imports.sh PROGRAM.exe ...
set -euo pipefail
system_dlls=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll
 d3d9.dll dnsapi.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll mpr.dll
 msvcrt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll setupapi.dll shcore.dll
 shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winhttp.dll winmm.dll wtsapi32.dll
 ws2_32.dll "
system_dlls=" $(echo $system_dlls) "
status=0
for program in "$@"; do
    while read -r dll; do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        if [[ $lower != api-ms-win-* && $system_dlls != *" $lower "* ]]; then
            echo "$program imports $dll, which is not one of Windows' own DLLs" >&2
            status=1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
done
[ "$status" -eq 0 ] && echo "imports: only Windows' own DLLs ($*)"
exit "$status"

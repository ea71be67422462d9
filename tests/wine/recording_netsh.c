/* Stands in for netsh.exe in a test Wine prefix: appends its command line
   to C:\netsh-calls.txt in UTF-8, one line per call, and succeeds. */
#include <stdio.h>
#include <windows.h>

int main(void)
{
    char line[8192];
    const int length = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, NULL, NULL);
    FILE *calls = fopen("C:\\netsh-calls.txt", "ab");
    if (length == 0 || !calls)
        return 1;
    fprintf(calls, "%s\n", line);
    fclose(calls);
    return 0;
}

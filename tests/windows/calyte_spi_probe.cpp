// Asks the system whether a screen saver is running and writes the answer,
// "TRUE" or "FALSE" (or "ERROR" when the call fails), to FILE: standard output
// does not reliably arrive under wine. With "set 0|1" it first announces that
// state itself, as the full-screen saver does, so the script can find out
// whether another process sees it.
//
// Usage: calyte_spi_probe.exe FILE [set 0|1]

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2 && !(argc == 4 && std::wcscmp(argv[2], L"set") == 0))
        return 2;
    if (argc == 4)
        SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, std::wcscmp(argv[3], L"0") != 0 ? 1u : 0u, nullptr, 0);

    BOOL bRunning = FALSE;
    const char* pAnswer = "ERROR";
    if (SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0))
        pAnswer = bRunning ? "TRUE" : "FALSE";

    FILE* pFile = _wfopen(argv[1], L"wb");
    if (pFile == nullptr)
        return 1;
    std::fprintf(pFile, "%s\n", pAnswer);
    return std::fclose(pFile) == 0 ? 0 : 1;
}

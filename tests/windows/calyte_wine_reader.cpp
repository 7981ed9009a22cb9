// Holds a file open for reading, as another process reading the settings does
// for a moment, until told to let go: for the scenarios of run-wine-scenarios.sh,
// a reader that is always looking. It opens the file as the framework opens a
// file for reading on Windows (sharing reading and writing, not deletion, so
// that the file cannot be replaced while it is open), then writes READY. Once
// READY is removed it closes the file and ends.
//
// Usage: calyte_wine_reader.exe FILE READY

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3)
        return 2;
    const HANDLE hFile = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return 1;
    FILE* pReady = _wfopen(argv[2], L"wb");
    if (pReady == nullptr || std::fputs("held\n", pReady) < 0 || std::fclose(pReady) != 0) {
        CloseHandle(hFile);
        return 1;
    }
    while (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES)
        Sleep(20);
    CloseHandle(hFile);
    return 0;
}

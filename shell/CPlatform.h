#ifndef CPLATFORM_H
#define CPLATFORM_H

#include <cstdint>

// The few calls of the host system that the shell makes, kept in one thin
// layer: on Windows the real calls and nothing else; on X11 their nearest
// equivalents; on any other platform (offscreen in tests) they do nothing and
// report failure. The header needs no framework, so the Windows side also
// builds on its own with a cross compiler.
class CPlatform
{
public:
    struct CRect
    {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };

    enum class Message { Other, Destroy, SysCommand };

    // Windows: SetParent(child, host). True when the child was placed.
    static bool setParent(std::uintptr_t _uChild, std::intptr_t _iHost);

    // Windows: GetClientRect(host). True, with the rectangle, when it succeeded.
    static bool clientRect(std::intptr_t _iHost, CRect* _pRect);

    // Windows: SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, running, nullptr, 0).
    static bool setScreenSaverRunning(bool _bRunning);

    // The running state as the system holds it (Windows: SPI_GETSCREENSAVERRUNNING;
    // elsewhere the state this process last announced).
    static bool screenSaverRunning();

    // Which of the handled native messages _pMessage is, for the native window
    // _uOwnWindow (0 while that window does not exist yet); _pEventType is the
    // framework's native event type. Windows decides by the message alone.
    static Message messageOf(const char* _pEventType, void* _pMessage, std::uintptr_t _uOwnWindow);
};

#endif // CPLATFORM_H

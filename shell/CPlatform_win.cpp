#include "CPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{
HWND toHwnd(std::uintptr_t _uHandle)
{
    return reinterpret_cast<HWND>(_uHandle);
}

// The host handle arrives as a signed integer; its value is the handle.
HWND toHwnd(std::intptr_t _iHandle)
{
    return reinterpret_cast<HWND>(_iHandle);
}
} // namespace

bool CPlatform::setParent(std::uintptr_t _uChild, std::intptr_t _iHost)
{
    const HWND hChild = toHwnd(_uChild);
    const HWND hHost = toHwnd(_iHost);
    // SetParent changes neither WS_POPUP nor WS_CHILD: the framework's
    // top-level window (a popup, topmost when it stays on top) would stay a
    // popup inside the host and, shown, take the foreground from the host's
    // window. It becomes a real child first, and only when there is a host
    // window to take it; topmost means nothing for a child.
    const bool bRestyle = IsWindow(hHost) != FALSE && IsWindow(hChild) != FALSE;
    const LONG_PTR lStyle = bRestyle ? GetWindowLongPtrW(hChild, GWL_STYLE) : 0;
    const bool bTopmost = bRestyle && (GetWindowLongPtrW(hChild, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (bRestyle) {
        SetWindowPos(hChild, HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        SetWindowLongPtrW(hChild, GWL_STYLE, (lStyle & ~LONG_PTR(WS_POPUP)) | LONG_PTR(WS_CHILD));
    }

    // SetParent's result is the previous parent, which may legitimately be
    // null; only the last error tells a failure apart.
    SetLastError(ERROR_SUCCESS);
    const HWND hPrevious = SetParent(hChild, hHost);
    if (hPrevious == nullptr && GetLastError() != ERROR_SUCCESS) {
        // Left as it was: still a top-level window of its own.
        if (bRestyle)
            SetWindowLongPtrW(hChild, GWL_STYLE, lStyle);
        if (bTopmost)
            SetWindowPos(hChild, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
        return false;
    }
    // A null host makes the desktop the parent: the child is then not placed
    // inside any host window.
    return _iHost != 0;
}

bool CPlatform::clientRect(std::intptr_t _iHost, CRect* _pRect)
{
    if (_pRect == nullptr)
        return false;
    RECT rect;
    if (!GetClientRect(toHwnd(_iHost), &rect))
        return false;
    _pRect->left = rect.left;
    _pRect->top = rect.top;
    _pRect->right = rect.right;
    _pRect->bottom = rect.bottom;
    return true;
}

bool CPlatform::setScreenSaverRunning(bool _bRunning)
{
    return SystemParametersInfoW(SPI_SETSCREENSAVERRUNNING, _bRunning ? 1u : 0u, nullptr, 0) != FALSE;
}

bool CPlatform::screenSaverRunning()
{
    BOOL bRunning = FALSE;
    if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0))
        return false;
    return bRunning != FALSE;
}

CPlatform::Message CPlatform::messageOf(const char* /*_pEventType*/, void* _pMessage,
                                        std::uintptr_t /*_uOwnWindow*/)
{
    // The framework hands every message of the window as a MSG, whatever it
    // names the event type; only the identifier decides.
    if (_pMessage == nullptr)
        return Message::Other;
    switch (static_cast<const MSG*>(_pMessage)->message) {
    case WM_DESTROY:
        return Message::Destroy;
    case WM_SYSCOMMAND:
        return Message::SysCommand;
    default:
        return Message::Other;
    }
}

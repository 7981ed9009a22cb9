#include "CPlatform.h"

#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// X11 through Qt's own xcb connection. Any other platform (offscreen in the
// tests) has no connection, and an X call there would crash: every call then
// does nothing and reports failure.

namespace {

// X11 has no call that tells the system a screen saver runs: the state is
// only recorded, so that it can be read back.
bool g_bScreenSaverRunning = false;

xcb_connection_t* connection()
{
    return QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
}

// X resource ids are positive and fit 32 bits; anything else names no window.
bool isWindowId(std::intptr_t _iWindow)
{
    return _iWindow > 0 && static_cast<std::uintmax_t>(_iWindow) <= UINT32_MAX;
}

struct CFree
{
    void operator()(void* _p) const { std::free(_p); }
};

} // namespace

bool CPlatform::setParent(std::uintptr_t _uChild, std::intptr_t _iHost)
{
    xcb_connection_t* const pConnection = connection();
    if (!pConnection || !isWindowId(_iHost) || _uChild == 0 || _uChild > UINT32_MAX)
        return false;
    const xcb_void_cookie_t cookie = xcb_reparent_window_checked(
        pConnection, static_cast<xcb_window_t>(_uChild), static_cast<xcb_window_t>(_iHost), 0, 0);
    const std::unique_ptr<xcb_generic_error_t, CFree> pError(xcb_request_check(pConnection, cookie));
    return !pError;
}

bool CPlatform::clientRect(std::intptr_t _iHost, CRect* _pRect)
{
    xcb_connection_t* const pConnection = connection();
    if (!pConnection || !_pRect || !isWindowId(_iHost))
        return false;
    xcb_generic_error_t* pRawError = nullptr;
    const std::unique_ptr<xcb_get_geometry_reply_t, CFree> pGeometry(xcb_get_geometry_reply(
        pConnection, xcb_get_geometry(pConnection, static_cast<xcb_drawable_t>(_iHost)), &pRawError));
    const std::unique_ptr<xcb_generic_error_t, CFree> pError(pRawError);
    if (pError || !pGeometry)
        return false;
    // Like a client rectangle: the inside of the window, from its own origin.
    _pRect->left = 0;
    _pRect->top = 0;
    _pRect->right = pGeometry->width;
    _pRect->bottom = pGeometry->height;
    return true;
}

bool CPlatform::setScreenSaverRunning(bool _bRunning)
{
    if (!connection())
        return false;
    g_bScreenSaverRunning = _bRunning;
    return true;
}

bool CPlatform::screenSaverRunning()
{
    return g_bScreenSaverRunning;
}

CPlatform::Message CPlatform::messageOf(const char* _pEventType, void* _pMessage, std::uintptr_t _uOwnWindow)
{
    // Reads the event record only: no X call is made here.
    if (!_pEventType || !_pMessage || std::strcmp(_pEventType, "xcb_generic_event_t") != 0)
        return Message::Other;
    const auto* const pEvent = static_cast<const xcb_generic_event_t*>(_pMessage);
    // Only the server's own notice counts: a copy sent by another client
    // (high bit set) says nothing about our window.
    if (pEvent->response_type != XCB_DESTROY_NOTIFY)
        return Message::Other;
    const auto* const pDestroy = static_cast<const xcb_destroy_notify_event_t*>(_pMessage);
    return pDestroy->window == _uOwnWindow ? Message::Destroy : Message::Other;
}

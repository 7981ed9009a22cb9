/*
 * Drives the X server through xcb for the end-to-end tests. The constructor connects to the
 * default display, interns the atoms that ping() and viewableWindows() use, and selects
 * substructure notifications on the root window. The query methods each make a blocking request
 * and free its reply through Reply. ping() briefly takes substructure redirect on the root, acting
 * as a window manager while it pumps events until the owner answers. Input is injected with the
 * XTEST extension, and each public input method flushes once after queuing its requests.
 */
#include "CXClient.h"

#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands every reply and error to the caller as malloc'd memory; Reply frees it with std::free
// when it goes out of scope, on every return path.
struct CFree
{
    void operator()(void* _p) const { std::free(_p); }
};
template <typename T>
using Reply = std::unique_ptr<T, CFree>;

} // namespace

CXClient::CXClient()
{
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, and that object must still be
    // disconnected; _pConnection then stays null, so isConnected() reports false.
    if (xcb_connection_has_error(pConnection)) {
        xcb_disconnect(pConnection);
        return;
    }
    _pConnection = pConnection;
    // The first screen in the setup's list; its root is the parent for viewableWindows(0, …) and
    // createWindow.
    _root = xcb_setup_roots_iterator(xcb_get_setup(_pConnection)).data->root;
    // Interned once here; a failed request leaves XCB_ATOM_NONE (see atom()).
    _atomPid = atom("_NET_WM_PID");
    _atomProtocols = atom("WM_PROTOCOLS");
    _atomPing = atom("_NET_WM_PING");
    // Answers to pings go to the root window.
    const uint32_t uMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(_pConnection, _root, XCB_CW_EVENT_MASK, &uMask);
    xcb_flush(_pConnection);
}

CXClient::~CXClient()
{
    if (_pConnection)
        xcb_disconnect(_pConnection);
}

xcb_atom_t CXClient::atom(const char* _pName) const
{
    // only_if_exists is 0, so the server creates the atom if no client has yet.
    const Reply<xcb_intern_atom_reply_t> pReply(xcb_intern_atom_reply(
        _pConnection, xcb_intern_atom(_pConnection, 0, uint16_t(strlen(_pName)), _pName), nullptr));
    return pReply ? pReply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QRect CXClient::rootGeometry() const
{
    return geometry(_root);
}

QList<xcb_window_t> CXClient::viewableWindows(xcb_window_t _parent, qint64 _iPid) const
{
    QList<xcb_window_t> windows;
    const Reply<xcb_query_tree_reply_t> pTree(
        xcb_query_tree_reply(_pConnection, xcb_query_tree(_pConnection, _parent ? _parent : _root), nullptr));
    if (!pTree)
        return windows;
    const xcb_window_t* pChildren = xcb_query_tree_children(pTree.get());
    const int iCount = xcb_query_tree_children_length(pTree.get());
    for (int i = 0; i < iCount; ++i) {
        const Reply<xcb_get_window_attributes_reply_t> pAttributes(xcb_get_window_attributes_reply(
            _pConnection, xcb_get_window_attributes(_pConnection, pChildren[i]), nullptr));
        // Children that are unmapped, or mapped under an unmapped ancestor, are skipped, as is any
        // child whose attributes request fails, for example because it was destroyed after the
        // tree was read.
        if (!pAttributes || pAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (_iPid > 0) {
            const Reply<xcb_get_property_reply_t> pProperty(xcb_get_property_reply(
                _pConnection,
                xcb_get_property(_pConnection, 0, pChildren[i], _atomPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            // The value length is in bytes: 4 means exactly one 32-bit CARDINAL. A property of
            // another type comes back with an empty value and is skipped.
            if (!pProperty || xcb_get_property_value_length(pProperty.get()) != 4
                || *static_cast<const uint32_t*>(xcb_get_property_value(pProperty.get())) != uint32_t(_iPid))
                continue;
        }
        windows << pChildren[i];
    }
    return windows;
}

QRect CXClient::geometry(xcb_window_t _window) const
{
    const Reply<xcb_get_geometry_reply_t> pGeometry(
        xcb_get_geometry_reply(_pConnection, xcb_get_geometry(_pConnection, _window), nullptr));
    // A failed request, such as one for a window that no longer exists, gives a null QRect; X
    // windows are never 0 wide or high, so exists() can read invalid as gone.
    return pGeometry ? QRect(pGeometry->x, pGeometry->y, pGeometry->width, pGeometry->height) : QRect();
}

bool CXClient::exists(xcb_window_t _window) const
{
    return geometry(_window).isValid();
}

xcb_window_t CXClient::createWindow(const QRect& _rect)
{
    const xcb_window_t window = xcb_generate_id(_pConnection);
    const uint32_t uBackground = 0x00404040;
    // An unbordered child of the root that inherits depth and visual from it. The rectangle is
    // narrowed to the protocol's 16-bit fields.
    xcb_create_window(_pConnection, XCB_COPY_FROM_PARENT, window, _root, int16_t(_rect.x()), int16_t(_rect.y()),
                      uint16_t(_rect.width()), uint16_t(_rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &uBackground);
    xcb_map_window(_pConnection, window);
    // A round trip: the window exists when this returns.
    std::free(xcb_get_input_focus_reply(_pConnection, xcb_get_input_focus(_pConnection), nullptr));
    return window;
}

void CXClient::destroyWindow(xcb_window_t _window)
{
    xcb_destroy_window(_pConnection, _window);
    // The same round trip, so the window is gone before this returns.
    std::free(xcb_get_input_focus_reply(_pConnection, xcb_get_input_focus(_pConnection), nullptr));
}

bool CXClient::ping(xcb_window_t _window, int _iTimeoutMs)
{
    // The owner answers to the root window with a mask that includes
    // SubstructureRedirect, which the server delivers only to the client that
    // selected it, as a window manager does. There is none here, so this client
    // stands in for one while it waits, and carries out what the windows ask.
    const uint32_t uRedirect = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    const uint32_t uNotify = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked so that a failure is seen: only one client may select SubstructureRedirect on a
    // window. An error means another client, such as a running window manager, already holds it,
    // and nothing is sent.
    const std::unique_ptr<xcb_generic_error_t, CFree> pError(xcb_request_check(
        _pConnection, xcb_change_window_attributes_checked(_pConnection, _root, XCB_CW_EVENT_MASK, &uRedirect)));
    if (pError)
        return false;

    // A new serial per ping, so a late answer to an earlier ping, still queued, does not count.
    const uint32_t uSerial = ++_uPingSerial;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = _window;
    event.type = _atomProtocols;
    event.data.data32[0] = _atomPing;
    event.data.data32[1] = uSerial;
    // The owner's answer is matched on data32[0] and data32[1], so the serial travels in the slot
    // that comes back.
    event.data.data32[2] = _window;
    // An empty mask sends it to the client that made the window.
    xcb_send_event(_pConnection, 0, _window, 0, reinterpret_cast<const char*>(&event));
    xcb_flush(_pConnection);

    bool bAnswered = false;
    QElapsedTimer clock;
    clock.start();
    // Ends on the answer, on the timeout, or when the connection breaks; the timeout is checked
    // only between events.
    while (!bAnswered && clock.elapsed() < _iTimeoutMs && !xcb_connection_has_error(_pConnection)) {
        xcb_generic_event_t* pRaw = xcb_poll_for_event(_pConnection);
        if (!pRaw) {
            // xcb_poll_for_event never blocks; the 1 ms sleep keeps the loop from spinning while
            // the queue is empty.
            QThread::msleep(1);
            continue;
        }
        const Reply<xcb_generic_event_t> pEvent(pRaw);
        // The high bit marks events delivered by SendEvent, and the owner's answer is one; masking
        // it lets the answer match XCB_CLIENT_MESSAGE.
        switch (pEvent->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* pMessage = reinterpret_cast<const xcb_client_message_event_t*>(pEvent.get());
            // Any other client message, or a ping answer with an older serial, is read and
            // dropped.
            bAnswered = pMessage->data.data32[0] == _atomPing && pMessage->data.data32[1] == uSerial;
            break;
        }
        case XCB_MAP_REQUEST:
            // While redirect is held, the server does not carry out other clients' map requests;
            // without this, windows mapped during the wait would stay unmapped.
            xcb_map_window(_pConnection, reinterpret_cast<const xcb_map_request_event_t*>(pEvent.get())->window);
            break;
        case XCB_CONFIGURE_REQUEST: {
            const auto* pRequest = reinterpret_cast<const xcb_configure_request_event_t*>(pEvent.get());
            // Values go in the mask's bit order: x, y, width, height, border, sibling, stack mode.
            // For example, a request with only WIDTH and HEIGHT set packs {width, height} with
            // iCount 2, and the same mask is passed on.
            uint32_t auValues[7];
            int iCount = 0;
            const uint16_t uMask = pRequest->value_mask;
            if (uMask & XCB_CONFIG_WINDOW_X) auValues[iCount++] = uint32_t(pRequest->x);
            if (uMask & XCB_CONFIG_WINDOW_Y) auValues[iCount++] = uint32_t(pRequest->y);
            if (uMask & XCB_CONFIG_WINDOW_WIDTH) auValues[iCount++] = pRequest->width;
            if (uMask & XCB_CONFIG_WINDOW_HEIGHT) auValues[iCount++] = pRequest->height;
            if (uMask & XCB_CONFIG_WINDOW_BORDER_WIDTH) auValues[iCount++] = pRequest->border_width;
            if (uMask & XCB_CONFIG_WINDOW_SIBLING) auValues[iCount++] = pRequest->sibling;
            if (uMask & XCB_CONFIG_WINDOW_STACK_MODE) auValues[iCount++] = pRequest->stack_mode;
            xcb_configure_window(_pConnection, pRequest->window, uMask, auValues);
            break;
        }
        default:
            break;
        }
        // Sends the map or configure requests at once instead of holding them until the loop ends.
        xcb_flush(_pConnection);
    }
    // Back to notify only, whatever the outcome, which gives up the redirect taken above.
    xcb_change_window_attributes(_pConnection, _root, XCB_CW_EVENT_MASK, &uNotify);
    xcb_flush(_pConnection);
    return bAnswered;
}

void CXClient::focus(xcb_window_t _window)
{
    // If _window later becomes unviewable, focus reverts to the pointer root.
    xcb_set_input_focus(_pConnection, XCB_INPUT_FOCUS_POINTER_ROOT, _window, XCB_CURRENT_TIME);
    xcb_flush(_pConnection);
}

xcb_window_t CXClient::inputFocus() const
{
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> pReply(
        xcb_get_input_focus_reply(_pConnection, xcb_get_input_focus(_pConnection), nullptr), &std::free);
    return pReply ? pReply->focus : XCB_NONE;
}

void CXClient::fake(uint8_t _ucType, uint8_t _ucDetail)
{
    // Only queued: callers flush after the whole press and release.
    xcb_test_fake_input(_pConnection, _ucType, _ucDetail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void CXClient::motion(int _iX, int _iY)
{
    // Absolute position on the root window.
    xcb_test_fake_input(_pConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, _root, int16_t(_iX), int16_t(_iY), 0);
    xcb_flush(_pConnection);
}

void CXClient::key(uint32_t _uKeysym)
{
    // A keysym found in no column gives keycode 0, which is still sent.
    const xcb_keycode_t code = keycode(_uKeysym);
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
    xcb_flush(_pConnection);
}

void CXClient::button(uint8_t _ucButton)
{
    fake(XCB_BUTTON_PRESS, _ucButton);
    fake(XCB_BUTTON_RELEASE, _ucButton);
    xcb_flush(_pConnection);
}

xcb_keycode_t CXClient::keycode(uint32_t _uKeysym) const
{
    const xcb_setup_t* pSetup = xcb_get_setup(_pConnection);
    const int iFirst = pSetup->min_keycode;
    // For example, min 8 and max 255 give 248 keycodes starting at 8, which fits the request's
    // 8-bit count.
    const int iCount = pSetup->max_keycode - pSetup->min_keycode + 1;
    const Reply<xcb_get_keyboard_mapping_reply_t> pMapping(xcb_get_keyboard_mapping_reply(
        _pConnection, xcb_get_keyboard_mapping(_pConnection, xcb_keycode_t(iFirst), uint8_t(iCount)), nullptr));
    if (!pMapping)
        return 0;
    const xcb_keysym_t* pSyms = xcb_get_keyboard_mapping_keysyms(pMapping.get());
    // The table holds iCount rows of iPerCode keysyms. The first match wins, so the lowest keycode
    // carrying the keysym in any column is chosen, shifted columns included.
    const int iPerCode = pMapping->keysyms_per_keycode;
    for (int i = 0; i < iCount; ++i)
        for (int j = 0; j < iPerCode; ++j)
            if (pSyms[i * iPerCode + j] == _uKeysym)
                return xcb_keycode_t(iFirst + i);
    return 0;
}

int CXClient::colours(xcb_window_t _window) const
{
    const QRect rect = geometry(_window);
    const Reply<xcb_get_image_reply_t> pImage(xcb_get_image_reply(
        _pConnection,
        xcb_get_image(_pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, _window, 0, 0, uint16_t(rect.width()),
                      uint16_t(rect.height()), ~0u),
        nullptr));
    // Depths below 24 give 0; the count reads the data as one 32-bit word per pixel.
    if (!pImage || pImage->depth < 24)
        return 0;
    const auto* pPixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(pImage.get()));
    const int iPixels = xcb_get_image_data_length(pImage.get()) / 4;
    QSet<uint32_t> colours;
    for (int i = 0; i < iPixels; ++i)
        colours.insert(pPixels[i] & 0x00ffffffu);
    return colours.size();
}

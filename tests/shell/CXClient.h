#ifndef CXCLIENT_H
#define CXCLIENT_H

#include <QList>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

// The end-to-end tests' own connection to the X server: finds the windows of
// a process, makes host windows, and sends input the way a user would.
class CXClient
{
public:
    CXClient();
    ~CXClient();

    CXClient(const CXClient&) = delete;
    CXClient& operator=(const CXClient&) = delete;

    bool isConnected() const { return _pConnection != nullptr; }
    xcb_window_t root() const { return _root; }
    QRect rootGeometry() const;

    // Viewable windows that are children of _parent (of the root when 0) and,
    // for _iPid above 0, belong to that process.
    QList<xcb_window_t> viewableWindows(xcb_window_t _parent, qint64 _iPid) const;
    // Geometry relative to the parent window.
    QRect geometry(xcb_window_t _window) const;
    bool exists(xcb_window_t _window) const;

    xcb_window_t createWindow(const QRect& _rect);
    void destroyWindow(xcb_window_t _window);

    // Round trip through the window's owner: it answers once it has handled
    // every event that reached it before. False when no answer came in time.
    bool ping(xcb_window_t _window, int _iTimeoutMs = 5000);
    void focus(xcb_window_t _window);
    xcb_window_t inputFocus() const;

    void motion(int _iX, int _iY);
    void key(uint32_t _uKeysym);
    void button(uint8_t _ucButton);

    // Distinct colours in the window's contents.
    int colours(xcb_window_t _window) const;

private:
    xcb_atom_t atom(const char* _pName) const;
    xcb_keycode_t keycode(uint32_t _uKeysym) const;
    void fake(uint8_t _ucType, uint8_t _ucDetail);

    xcb_connection_t* _pConnection = nullptr;
    xcb_window_t _root = 0;
    xcb_atom_t _atomPid = 0;
    xcb_atom_t _atomProtocols = 0;
    xcb_atom_t _atomPing = 0;
    uint32_t _uPingSerial = 0;
};

#endif // CXCLIENT_H

// The Windows side of the platform layer against real windows and real
// messages; cross-compiled and run under wine by run-wine-test.sh. The exit
// status is 0 when every check passed.

#include "CPlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
int g_iChecks = 0;
int g_iFailures = 0;

void check(bool _bOk, const char* _pWhat, int _iLine)
{
    ++g_iChecks;
    if (!_bOk) {
        ++g_iFailures;
        std::printf("FAIL line %d: %s\n", _iLine, _pWhat);
    }
}
#define CHECK(expr) check((expr), #expr, __LINE__)

const char* nameOf(CPlatform::Message _message)
{
    switch (_message) {
    case CPlatform::Message::Destroy: return "Destroy";
    case CPlatform::Message::SysCommand: return "SysCommand";
    case CPlatform::Message::Other: return "Other";
    }
    return "?";
}

void checkMessage(CPlatform::Message _actual, CPlatform::Message _expected, UINT _uId,
                  WPARAM _wParam, const char* _pHow)
{
    ++g_iChecks;
    if (_actual != _expected) {
        ++g_iFailures;
        std::printf("FAIL %s message 0x%04x (wParam 0x%llx): got %s, expected %s\n", _pHow,
                    _uId, static_cast<unsigned long long>(_wParam), nameOf(_actual),
                    nameOf(_expected));
    }
}

// What the layer said about each message that reached the window procedure,
// built into a MSG the way the framework's window procedure builds it.
struct CSeen
{
    UINT uId;
    CPlatform::Message message;
};
std::vector<CSeen> g_seen;

LRESULT CALLBACK recordingProc(HWND _hWnd, UINT _uId, WPARAM _wParam, LPARAM _lParam)
{
    MSG msg = {};
    msg.hwnd = _hWnd;
    msg.message = _uId;
    msg.wParam = _wParam;
    msg.lParam = _lParam;
    msg.time = static_cast<DWORD>(GetMessageTime());
    const CPlatform::Message message = CPlatform::messageOf(
        "windows_generic_MSG", &msg, reinterpret_cast<std::uintptr_t>(_hWnd));
    g_seen.push_back({_uId, message});
    // Handled messages stop here, as they do in the preview; a system command
    // must not reach the default procedure, which would act on it.
    if (message != CPlatform::Message::Other)
        return 0;
    return DefWindowProcW(_hWnd, _uId, _wParam, _lParam);
}

const wchar_t* const g_pClass = L"CalyteTestWindow";

HWND createTopLevel(DWORD _dwStyle, int _iClientWidth, int _iClientHeight, DWORD _dwExStyle = 0)
{
    RECT rect = {0, 0, _iClientWidth, _iClientHeight};
    AdjustWindowRectEx(&rect, _dwStyle, FALSE, _dwExStyle);
    return CreateWindowExW(_dwExStyle, g_pClass, L"", _dwStyle, 10, 10, rect.right - rect.left,
                           rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}

// A handle that named a window once and names none now.
HWND deadHandle()
{
    const HWND hWnd = createTopLevel(WS_POPUP, 10, 10);
    DestroyWindow(hWnd);
    return hWnd;
}

// The host handle reaches the layer as the signed 32-bit number of the
// command line.
std::intptr_t asCommandLine(HWND _hWnd)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(_hWnd));
}

std::uintptr_t asChild(HWND _hWnd)
{
    return reinterpret_cast<std::uintptr_t>(_hWnd);
}

LONG_PTR styleOf(HWND _hWnd)
{
    return GetWindowLongPtrW(_hWnd, GWL_STYLE);
}

bool isTopmost(HWND _hWnd)
{
    return (GetWindowLongPtrW(_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void testPlacement()
{
    // A preview pane's size, and the preview's native window before it is
    // placed, as the framework makes a frameless window that stays on top:
    // a topmost popup.
    const DWORD dwQtStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    const HWND hHost = createTopLevel(WS_OVERLAPPEDWINDOW, 152, 112);
    const HWND hChild = createTopLevel(dwQtStyle, 640, 480, WS_EX_TOPMOST);
    const HWND hDead = deadHandle();
    CHECK(hHost != nullptr);
    CHECK(hChild != nullptr);
    CHECK(hDead != nullptr && !IsWindow(hDead));
    CHECK(asCommandLine(hHost) == reinterpret_cast<std::intptr_t>(hHost));
    CHECK(styleOf(hChild) == LONG_PTR(dwQtStyle));
    CHECK(isTopmost(hChild));

    // Failures first, while the child is still a top-level window: none of
    // them may move it or change its style.
    CHECK(!CPlatform::setParent(asChild(hChild), asCommandLine(hDead)));
    CHECK(!CPlatform::setParent(asChild(hChild), 0));
    CHECK(!CPlatform::setParent(asChild(hDead), asCommandLine(hHost)));
    CHECK(GetAncestor(hChild, GA_PARENT) == GetDesktopWindow());
    CHECK(styleOf(hChild) == LONG_PTR(dwQtStyle));
    CHECK(isTopmost(hChild));

    // Placed, it is a real child window: WS_CHILD in place of WS_POPUP (a
    // popup inside the host would take the foreground from it when shown),
    // its other styles kept, no longer topmost, and its parent reported by
    // GetParent as well.
    CHECK(CPlatform::setParent(asChild(hChild), asCommandLine(hHost)));
    CHECK(styleOf(hChild) == LONG_PTR((dwQtStyle & ~DWORD(WS_POPUP)) | WS_CHILD));
    CHECK(!isTopmost(hChild));
    CHECK(GetParent(hChild) == hHost);
    CHECK(GetAncestor(hChild, GA_PARENT) == hHost);
    CHECK(GetAncestor(hHost, GA_PARENT) == GetDesktopWindow());

    RECT expected = {};
    CHECK(GetClientRect(hHost, &expected));
    CPlatform::CRect rect;
    rect.left = rect.top = rect.right = rect.bottom = -7;
    CHECK(CPlatform::clientRect(asCommandLine(hHost), &rect));
    CHECK(rect.left == expected.left && rect.top == expected.top);
    CHECK(rect.right == expected.right && rect.bottom == expected.bottom);
    CHECK(rect.left == 0 && rect.top == 0 && rect.right == 152 && rect.bottom == 112);

    // The child's own client area differs: the host's must be the one read.
    CHECK(CPlatform::clientRect(static_cast<std::intptr_t>(asChild(hChild)), &rect));
    CHECK(rect.right == 640 && rect.bottom == 480);

    CHECK(!CPlatform::clientRect(asCommandLine(hDead), &rect));
    CHECK(!CPlatform::clientRect(0, &rect));
    CHECK(!CPlatform::clientRect(asCommandLine(hHost), nullptr));

    DestroyWindow(hChild);
    DestroyWindow(hHost);
}

struct CMessageRow
{
    UINT uId;
    WPARAM wParam;
    CPlatform::Message expected;
};

// Every system command counts, whatever its command; neighbours of the two
// identifiers and the other closing messages do not.
const CMessageRow g_messageRows[] = {
    {WM_SYSCOMMAND, SC_CLOSE, CPlatform::Message::SysCommand},
    {WM_SYSCOMMAND, SC_SCREENSAVE, CPlatform::Message::SysCommand},
    {WM_SYSCOMMAND, SC_MONITORPOWER, CPlatform::Message::SysCommand},
    {WM_SYSCOMMAND, SC_KEYMENU, CPlatform::Message::SysCommand},
    {WM_SYSCOMMAND, 0, CPlatform::Message::SysCommand},
    {WM_DESTROY, 0, CPlatform::Message::Destroy},
    {WM_NULL, 0, CPlatform::Message::Other},
    {WM_CREATE, 0, CPlatform::Message::Other},
    {WM_MOVE, 0, CPlatform::Message::Other},
    {WM_SIZE, 0, CPlatform::Message::Other},
    {WM_PAINT, 0, CPlatform::Message::Other},
    {WM_CLOSE, 0, CPlatform::Message::Other},
    {WM_QUIT, 0, CPlatform::Message::Other},
    {WM_NCDESTROY, 0, CPlatform::Message::Other},
    {WM_KEYDOWN, 'A', CPlatform::Message::Other},
    {WM_SYSKEYDOWN, VK_F4, CPlatform::Message::Other},
    {WM_COMMAND, 0, CPlatform::Message::Other},
    {WM_SYSCOMMAND + 1, 0, CPlatform::Message::Other},
    {WM_TIMER, 0, CPlatform::Message::Other},
    {WM_MOUSEMOVE, 0, CPlatform::Message::Other},
    {WM_LBUTTONDOWN, 0, CPlatform::Message::Other},
    {0x0112u << 16, 0, CPlatform::Message::Other},
    {WM_USER + 0x0112, 0, CPlatform::Message::Other},
};

// Real MSG records from the message queue, as the event dispatcher sees them.
void testQueuedMessages()
{
    const HWND hWnd = createTopLevel(WS_POPUP, 100, 30);
    CHECK(hWnd != nullptr);
    const char* const pTypes[] = {"windows_dispatcher_MSG", "windows_generic_MSG", nullptr};
    int iType = 0;
    for (const CMessageRow& row : g_messageRows) {
        // The queue makes, filters or refuses these itself.
        if (row.uId == WM_QUIT || row.uId == WM_PAINT || row.uId == WM_TIMER
            || row.uId == WM_CREATE || row.uId > 0xFFFF)
            continue;
        CHECK(PostMessageW(hWnd, row.uId, row.wParam, 0));
        MSG msg = {};
        CHECK(PeekMessageW(&msg, hWnd, row.uId, row.uId, PM_REMOVE));
        CHECK(msg.message == row.uId && msg.hwnd == hWnd);
        checkMessage(CPlatform::messageOf(pTypes[iType++ % 3], &msg, asChild(hWnd)),
                     row.expected, row.uId, row.wParam, "queued");
    }
    // A WM_QUIT from the queue is real too and not one of ours.
    PostQuitMessage(0);
    MSG msg = {};
    CHECK(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK(msg.message == WM_QUIT);
    checkMessage(CPlatform::messageOf("windows_generic_MSG", &msg, asChild(hWnd)),
                 CPlatform::Message::Other, WM_QUIT, 0, "queued");
    DestroyWindow(hWnd);

    // Built records: whatever else they carry, only the identifier counts.
    for (const CMessageRow& row : g_messageRows) {
        MSG built = {};
        built.hwnd = hWnd;
        built.message = row.uId;
        built.wParam = row.wParam;
        built.lParam = -1;
        checkMessage(CPlatform::messageOf("windows_generic_MSG", &built, 0), row.expected,
                     row.uId, row.wParam, "built");
    }

    CHECK(CPlatform::messageOf("windows_generic_MSG", nullptr, asChild(hWnd))
          == CPlatform::Message::Other);
    CHECK(CPlatform::messageOf(nullptr, nullptr, 0) == CPlatform::Message::Other);
}

// The messages of a window's whole life, as its window procedure gets them:
// creation, system commands (which must leave it alive), and destruction.
void testWindowLife()
{
    g_seen.clear();
    const HWND hWnd = createTopLevel(WS_POPUP, 100, 30);
    CHECK(hWnd != nullptr);
    const size_t uCreation = g_seen.size();
    CHECK(uCreation > 0);

    for (const WPARAM wCommand : {WPARAM(SC_CLOSE), WPARAM(SC_SCREENSAVE), WPARAM(0)})
        CHECK(SendMessageW(hWnd, WM_SYSCOMMAND, wCommand, 0) == 0);
    CHECK(IsWindow(hWnd));
    ShowWindow(hWnd, SW_SHOWNOACTIVATE);
    SendMessageW(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
    CHECK(DestroyWindow(hWnd));
    CHECK(!IsWindow(hWnd));

    int iDestroy = 0;
    int iSysCommand = 0;
    int iOther = 0;
    bool bNcDestroy = false;
    for (const CSeen& seen : g_seen) {
        CPlatform::Message expected = CPlatform::Message::Other;
        if (seen.uId == WM_DESTROY) {
            expected = CPlatform::Message::Destroy;
            ++iDestroy;
        } else if (seen.uId == WM_SYSCOMMAND) {
            expected = CPlatform::Message::SysCommand;
            ++iSysCommand;
        } else {
            ++iOther;
            bNcDestroy = bNcDestroy || seen.uId == WM_NCDESTROY;
        }
        checkMessage(seen.message, expected, seen.uId, 0, "window procedure");
    }
    CHECK(iDestroy == 1);
    CHECK(iSysCommand == 3);
    CHECK(iOther > 3);
    CHECK(bNcDestroy);
}

void testScreenSaverRunning()
{
    for (const bool bRunning : {true, false, true, false}) {
        CHECK(CPlatform::setScreenSaverRunning(bRunning));
        BOOL bSystem = !bRunning;
        CHECK(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &bSystem, 0));
        CHECK((bSystem != FALSE) == bRunning);
        CHECK(CPlatform::screenSaverRunning() == bRunning);
    }
}

void testIcon()
{
    // The resource script is linked into this program.
    CHECK(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)) != nullptr);
}
} // namespace

int main()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = g_pClass;
    if (!RegisterClassW(&windowClass)) {
        std::printf("FAIL: cannot register the window class\n");
        return 1;
    }

    testPlacement();
    testQueuedMessages();
    testWindowLife();
    testScreenSaverRunning();
    testIcon();

    std::printf("%d checks, %d failed\n", g_iChecks, g_iFailures);
    return g_iFailures == 0 ? 0 : 1;
}

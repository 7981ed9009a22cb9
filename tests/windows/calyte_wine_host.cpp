// A stand-in for the screen-saver host's preview pane, for the scenarios that
// run-wine-scenarios.sh drives under wine: a top-level window with a client
// area, whose handle it writes in decimal to DIR/hwnd.txt. It then polls
// DIR/command.txt (written by the script, removed here once read):
//   query       writes DIR/answer.txt: its client area and where it lies on
//               the screen, its child windows with their styles, whether a
//               visible one covers the client area exactly, and the
//               foreground window and the keyboard focus
//   destroy     DestroyWindow on its window (children get WM_DESTROY), then exit
//   syscommand  sends WM_SYSCOMMAND to every child window
//   quit        exit
// Standard output is not used: under wine it does not reliably arrive.
//
// With --child-of HOST it plays a preview of its own instead, the control for
// the scenarios: a red popup window made a child window and placed into the
// window HOST of another process with SetParent, covering its client area and
// shown without activation, as the preview places itself; it runs until that
// window goes.
//
// Usage: calyte_wine_host.exe DIR [CLIENT_WIDTH CLIENT_HEIGHT]
//        calyte_wine_host.exe --child-of HOST

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
std::wstring g_sDir;
HWND g_hHost = nullptr;
const UINT_PTR kPollTimer = 1;

std::wstring pathOf(const wchar_t* _pName)
{
    return g_sDir + L"\\" + _pName;
}

// Written under another name and renamed, so the script never reads half a file.
bool writeFile(const wchar_t* _pName, const std::string& _sText)
{
    const std::wstring sFinal = pathOf(_pName);
    const std::wstring sPart = sFinal + L".part";
    FILE* pFile = _wfopen(sPart.c_str(), L"wb");
    if (pFile == nullptr)
        return false;
    const bool bWritten = std::fwrite(_sText.data(), 1, _sText.size(), pFile) == _sText.size();
    if (std::fclose(pFile) != 0 || !bWritten)
        return false;
    return MoveFileExW(sPart.c_str(), sFinal.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::string takeCommand()
{
    const std::wstring sPath = pathOf(L"command.txt");
    FILE* pFile = _wfopen(sPath.c_str(), L"rb");
    if (pFile == nullptr)
        return std::string();
    char buffer[64] = {};
    const size_t uRead = std::fread(buffer, 1, sizeof buffer - 1, pFile);
    std::fclose(pFile);
    DeleteFileW(sPath.c_str());
    std::string sCommand(buffer, uRead);
    while (!sCommand.empty() && (sCommand.back() == '\n' || sCommand.back() == '\r' || sCommand.back() == ' '))
        sCommand.pop_back();
    return sCommand;
}

long long handleOf(HWND _hWnd)
{
    return static_cast<long long>(reinterpret_cast<INT_PTR>(_hWnd));
}

std::vector<HWND> children()
{
    std::vector<HWND> vChildren;
    for (HWND hChild = GetWindow(g_hHost, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT))
        vChildren.push_back(hChild);
    return vChildren;
}

// One line per child: its handle, process, visibility and rectangle in the
// host's client coordinates; then whether one visible child covers the
// client area exactly.
std::string describeChildren()
{
    RECT client = {};
    GetClientRect(g_hHost, &client);
    std::string sText;
    char line[256];
    POINT origin = {0, 0};
    ClientToScreen(g_hHost, &origin);
    std::snprintf(line, sizeof line, "client %ld %ld %ld %ld\norigin %ld %ld\n", client.left, client.top,
                  client.right, client.bottom, origin.x, origin.y);
    sText += line;
    bool bCovered = false;
    const std::vector<HWND> vChildren = children();
    for (const HWND hChild : vChildren) {
        RECT rect = {};
        GetWindowRect(hChild, &rect);
        // Screen coordinates into the host's client coordinates.
        MapWindowPoints(HWND_DESKTOP, g_hHost, reinterpret_cast<POINT*>(&rect), 2);
        DWORD dwProcess = 0;
        GetWindowThreadProcessId(hChild, &dwProcess);
        const bool bVisible = IsWindowVisible(hChild) != FALSE;
        const unsigned long ulStyle = static_cast<unsigned long>(GetWindowLongPtrW(hChild, GWL_STYLE));
        const unsigned long ulExStyle = static_cast<unsigned long>(GetWindowLongPtrW(hChild, GWL_EXSTYLE));
        std::snprintf(line, sizeof line,
                      "child %lld pid %lu visible %d style 0x%08lx exstyle 0x%08lx rect %ld %ld %ld %ld\n",
                      handleOf(hChild), dwProcess, bVisible ? 1 : 0, ulStyle, ulExStyle, rect.left, rect.top,
                      rect.right, rect.bottom);
        sText += line;
        bCovered = bCovered
            || (bVisible && rect.left == client.left && rect.top == client.top && rect.right == client.right
                && rect.bottom == client.bottom);
    }
    std::snprintf(line, sizeof line, "children %u\ncovered %d\n", static_cast<unsigned>(vChildren.size()),
                  bCovered ? 1 : 0);
    sText += line;
    // The foreground window, and the keyboard focus of the thread that owns
    // it (a child of another process shares the host's input state).
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    const HWND hFocus = GetGUIThreadInfo(0, &info) ? info.hwndFocus : nullptr;
    std::snprintf(line, sizeof line, "host %lld\nforeground %lld\nfocus %lld\n", handleOf(g_hHost),
                  handleOf(GetForegroundWindow()), handleOf(hFocus));
    sText += line;
    return sText;
}

void runCommand(const std::string& _sCommand)
{
    if (_sCommand == "query") {
        writeFile(L"answer.txt", describeChildren());
    } else if (_sCommand == "destroy") {
        // The children are destroyed with it, each getting WM_DESTROY.
        DestroyWindow(g_hHost);
    } else if (_sCommand == "syscommand") {
        // A command that the default procedure would not turn into a close:
        // only the preview's own handler may end it.
        int iSent = 0;
        for (const HWND hChild : children()) {
            DWORD_PTR uResult = 0;
            if (SendMessageTimeoutW(hChild, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 5000, &uResult))
                ++iSent;
        }
        writeFile(L"answer.txt", "sent " + std::to_string(iSent) + "\n");
    } else if (_sCommand == "quit") {
        PostQuitMessage(0);
    }
}

LRESULT CALLBACK hostProc(HWND _hWnd, UINT _uId, WPARAM _wParam, LPARAM _lParam)
{
    switch (_uId) {
    case WM_TIMER:
        if (_wParam == kPollTimer) {
            const std::string sCommand = takeCommand();
            if (!sCommand.empty())
                runCommand(sCommand);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(_hWnd, _uId, _wParam, _lParam);
}
} // namespace

LRESULT CALLBACK childProc(HWND _hWnd, UINT _uId, WPARAM _wParam, LPARAM _lParam)
{
    if (_uId == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(_hWnd, _uId, _wParam, _lParam);
}

int runChild(HWND _hHost)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = childProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    windowClass.lpszClassName = L"CalyteWineChild";
    if (!RegisterClassW(&windowClass))
        return 1;
    const HWND hChild = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, windowClass.hInstance, nullptr);
    if (hChild == nullptr)
        return 1;
    SetWindowLongPtrW(hChild, GWL_STYLE, WS_CHILD);
    RECT client = {};
    if (SetParent(hChild, _hHost) == nullptr || !GetClientRect(_hHost, &client))
        return 1;
    SetWindowPos(hChild, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

int wmain(int argc, wchar_t* argv[])
{
    if (argc == 3 && std::wcscmp(argv[1], L"--child-of") == 0)
        return runChild(reinterpret_cast<HWND>(static_cast<INT_PTR>(_wtoi64(argv[2]))));
    if (argc != 2 && argc != 4)
        return 2;
    g_sDir = argv[1];
    const int iWidth = argc == 4 ? _wtoi(argv[2]) : 152;
    const int iHeight = argc == 4 ? _wtoi(argv[3]) : 112;

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = hostProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = L"CalyteWineHost";
    if (!RegisterClassW(&windowClass))
        return 1;

    // A preview pane is a child window of the host's dialog; clipping its
    // children keeps the pane from painting over the preview.
    const DWORD dwStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT rect = {0, 0, iWidth, iHeight};
    AdjustWindowRectEx(&rect, dwStyle, FALSE, 0);
    g_hHost = CreateWindowExW(0, windowClass.lpszClassName, L"Calyte host", dwStyle, 20, 20, rect.right - rect.left,
                              rect.bottom - rect.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (g_hHost == nullptr)
        return 1;
    // Shown without activation (that would wait on whichever window of
    // another process was active before), then made the foreground window,
    // as the screen-saver settings dialog is when a saver is picked in its
    // list: the preview must leave it so.
    ShowWindow(g_hHost, SW_SHOWNOACTIVATE);
    UpdateWindow(g_hHost);
    SetForegroundWindow(g_hHost);
    SetTimer(g_hHost, kPollTimer, 100, nullptr);

    // The handle as the host passes it on the command line: a decimal number.
    if (!writeFile(L"hwnd.txt", std::to_string(handleOf(g_hHost)) + "\n"))
        return 1;

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

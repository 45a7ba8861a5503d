// The demo game loader: a small Windows DLL with the seven exports the
// launcher's game host drives (create, setup, update, render, message,
// delete, progress). It draws an animated GDI scene into the host window:
// moving shapes, a frame counter, the server it was given, every setup pair
// it received, the last click, key and activation, and a note after a
// refresh request (message 1091).
//
// Knobs for tests and the demo:
// - setup key "delay" (decimal milliseconds): updates return 0 until that
//   much elapsed time has been summed; default 0, so the first update runs a
//   frame;
// - NIMBO_DEMO_LOADER_CREATE_FAIL=1 in the environment: create returns 0;
// - NIMBO_DEMO_LOADER_COMMANDS in the environment, "KEY=command;KEY=command"
//   with KEY a virtual-key code in hex: a key-down of that key makes the game
//   send the command to the launcher, as a game does, with _WM_INVOKE (1086,
//   wparam the command text, no argument list) to its top-level window; logged
//   as   invoke "<command>" <result>
// - NIMBO_DEMO_LOADER_LOG naming a file: every call appends one UTF-8 line,
//   written and closed at once:
//       create <host> "<a>" "<b>" "<c>" <one>
//       setup "<key>" "<value>"
//       update <host> <elapsed>
//       render <host>
//       message <host> <message> <wparam> <lparam>
//       delete <host>
//       progress
//   <host> is the window handle in lower-case hex without "0x" or leading
//   zeros; numbers are decimal (lparam signed). Texts are written as they
//   are, except that CR and LF become \r and \n so a call stays one line; a
//   null text is written as null, without quotes.
//
// Built twice from this file: nimbo-demo-loader.dll, and with
// NIMBO_DEMO_LOADER_NO_RENDER nimbo-demo-loader-norender.dll, which lacks the
// render export. The export names come from the .def files (no decoration).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr UINT kRefreshMessage = 1091;
constexpr UINT kInvokeMessage = 1086;

// ---------------------------------------------------------------------------
// The call log

std::string Utf8(const wchar_t* text)
{
    if (text == nullptr || text[0] == 0)
        return std::string();
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A text argument of a log line: quoted, one line.
std::string Quoted(const wchar_t* text)
{
    if (text == nullptr)
        return "null";
    std::string out = "\"";
    for (char c : Utf8(text))
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

std::string HostText(HWND host)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(host)));
    return text;
}

// Appends one line to the file named by NIMBO_DEMO_LOADER_LOG, when set.
// The file is opened and closed for every line, so a reader sees each call as
// soon as it returns, even when the process ends without unloading.
void LogLine(const std::string& line)
{
    wchar_t path[MAX_PATH * 2];
    const DWORD length = ::GetEnvironmentVariableW(L"NIMBO_DEMO_LOADER_LOG", path, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2)
        return;
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

bool EnvironmentIsOne(const wchar_t* name)
{
    wchar_t value[8];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 8);
    return length == 1 && value[0] == L'1';
}

// ---------------------------------------------------------------------------
// The game

struct Game
{
    HWND mHost = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> mParams;
    std::wstring mServer;
    unsigned long long mDelay = 0;
    unsigned long long mElapsed = 0; // summed update time
    unsigned long mFrames = 0;       // frames run (updates that returned non-zero)
    unsigned long mClicks = 0;
    POINT mClick = {-1, -1};
    WPARAM mLastKey = 0;
    bool mHasKey = false;
    int mActive = -1; // -1 not told yet, 0 inactive, 1 active
    bool mRefreshed = false;
};

Game gGame;

// Scene state back to the start: a refresh or a new game.
void ResetScene()
{
    gGame.mFrames = 0;
    gGame.mClicks = 0;
    gGame.mClick = {-1, -1};
    gGame.mHasKey = false;
    gGame.mLastKey = 0;
}

// The command NIMBO_DEMO_LOADER_COMMANDS gives the key, or "".
std::wstring CommandForKey(WPARAM key)
{
    wchar_t list[1024];
    const DWORD length = ::GetEnvironmentVariableW(L"NIMBO_DEMO_LOADER_COMMANDS", list, 1024);
    if (length == 0 || length >= 1024)
        return std::wstring();
    const std::wstring text(list, length);
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring entry = text.substr(start, end - start);
        const std::size_t equals = entry.find(L'=');
        if (equals != std::wstring::npos && equals > 0 &&
            std::wcstoul(entry.substr(0, equals).c_str(), nullptr, 16) == static_cast<unsigned long>(key))
            return entry.substr(equals + 1);
        start = end + 1;
    }
    return std::wstring();
}

unsigned long long ParseDecimal(const wchar_t* text)
{
    unsigned long long value = 0;
    for (const wchar_t* p = text; p != nullptr && *p >= L'0' && *p <= L'9'; ++p)
    {
        if (value > (~0ull - 9) / 10)
            return ~0ull;
        value = value * 10 + static_cast<unsigned>(*p - L'0');
    }
    return value;
}

// ---------------------------------------------------------------------------
// Drawing

#ifndef NIMBO_DEMO_LOADER_NO_RENDER

struct GdiObjectOwner
{
    HGDIOBJ mObject;
    explicit GdiObjectOwner(HGDIOBJ object) : mObject(object) {}
    ~GdiObjectOwner()
    {
        if (mObject != nullptr)
            ::DeleteObject(mObject);
    }
    GdiObjectOwner(const GdiObjectOwner&) = delete;
    GdiObjectOwner& operator=(const GdiObjectOwner&) = delete;
};

void FillBox(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    GdiObjectOwner brush(::CreateSolidBrush(colour));
    RECT box = {left, top, right, bottom};
    ::FillRect(dc, &box, static_cast<HBRUSH>(brush.mObject));
}

void Ball(HDC dc, int x, int y, int radius, COLORREF colour)
{
    GdiObjectOwner brush(::CreateSolidBrush(colour));
    HGDIOBJ oldBrush = ::SelectObject(dc, brush.mObject);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
    ::Ellipse(dc, x - radius, y - radius, x + radius, y + radius);
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldBrush);
}

// A triangle wave 0..range..0 over 2 * range steps.
int Bounce(unsigned long step, int range)
{
    if (range <= 0)
        return 0;
    const int phase = static_cast<int>(step % static_cast<unsigned long>(2 * range));
    return phase < range ? phase : 2 * range - phase;
}

// One line of text; control characters (a parameter may hold a line break)
// are shown as blanks.
void Text(HDC dc, int x, int y, std::wstring text)
{
    for (wchar_t& unit : text)
        if (unit < 0x20)
            unit = L' ';
    ::TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

void DrawScene(HDC dc, int width, int height)
{
    // Sky fading with the frame count, ground strip below.
    const int shade = Bounce(gGame.mFrames, 60);
    FillBox(dc, 0, 0, width, height, RGB(16, 32 + shade / 2, 64 + shade));
    FillBox(dc, 0, height - height / 5, width, height, RGB(30, 90, 40));

    // A ball bouncing across and a square running along the ground.
    const int ballX = 20 + Bounce(gGame.mFrames * 3, width > 40 ? width - 40 : 1);
    const int ballY = height / 3 + Bounce(gGame.mFrames * 2, height / 3 > 0 ? height / 3 : 1);
    Ball(dc, ballX, ballY, 16, RGB(240, 160, 32));
    const int squareX = Bounce(gGame.mFrames * 5, width > 30 ? width - 30 : 1);
    FillBox(dc, squareX, height - height / 5 - 30, squareX + 30, height - height / 5, RGB(200, 60, 60));
    // The last click.
    if (gGame.mClick.x >= 0)
        Ball(dc, gGame.mClick.x, gGame.mClick.y, 10, RGB(255, 255, 255));

    HFONT font = ::CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Arial");
    GdiObjectOwner fontOwner(font);
    HGDIOBJ oldFont = ::SelectObject(dc, font);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(255, 255, 255));

    int y = 8;
    const int line = 18;
    Text(dc, 10, y, L"Nimbo demo game");
    y += line;
    Text(dc, 10, y, L"frame " + std::to_wstring(gGame.mFrames));
    y += line;
    Text(dc, 10, y, L"server: " + (gGame.mServer.empty() ? std::wstring(L"(none)") : gGame.mServer));
    y += line;
    Text(dc, 10, y, L"clicks: " + std::to_wstring(gGame.mClicks));
    y += line;
    std::wstring key = L"last key: ";
    if (!gGame.mHasKey)
        key += L"(none)";
    else
    {
        key += std::to_wstring(static_cast<unsigned long long>(gGame.mLastKey));
        if ((gGame.mLastKey >= '0' && gGame.mLastKey <= '9') || (gGame.mLastKey >= 'A' && gGame.mLastKey <= 'Z'))
            key += L" (" + std::wstring(1, static_cast<wchar_t>(gGame.mLastKey)) + L")";
    }
    Text(dc, 10, y, key);
    y += line;
    Text(dc, 10, y, gGame.mActive < 0 ? L"activation: unknown" : gGame.mActive ? L"active" : L"inactive");
    y += line;
    if (gGame.mRefreshed)
    {
        Text(dc, 10, y, L"refreshed");
        y += line;
    }
    y += line / 2;
    Text(dc, 10, y, L"parameters (" + std::to_wstring(gGame.mParams.size()) + L"):");
    y += line;
    for (const auto& param : gGame.mParams)
    {
        if (y > height - line)
            break;
        Text(dc, 20, y, param.first + L" = " + param.second);
        y += line;
    }
    ::SelectObject(dc, oldFont);
}
#endif

} // namespace

// ---------------------------------------------------------------------------
// The exports (named by the .def files)

extern "C"
{

    int DemoCreate(HWND host, const wchar_t* a, const wchar_t* b, const wchar_t* c, int one)
    {
        LogLine("create " + HostText(host) + " " + Quoted(a) + " " + Quoted(b) + " " + Quoted(c) + " " +
                std::to_string(one));
        if (EnvironmentIsOne(L"NIMBO_DEMO_LOADER_CREATE_FAIL"))
            return 0;
        gGame = Game();
        gGame.mHost = host;
        return 1;
    }

    void DemoSetup(const wchar_t* key, const wchar_t* value)
    {
        LogLine("setup " + Quoted(key) + " " + Quoted(value));
        const std::wstring name = key != nullptr ? key : L"";
        const std::wstring text = value != nullptr ? value : L"";
        gGame.mParams.emplace_back(name, text);
        if (name == L"delay")
            gGame.mDelay = ParseDecimal(text.c_str());
        else if (name == L"server" || name == L"servername")
            gGame.mServer = text;
    }

    int DemoUpdate(HWND host, DWORD elapsedMs)
    {
        LogLine("update " + HostText(host) + " " + std::to_string(static_cast<unsigned long>(elapsedMs)));
        gGame.mElapsed += elapsedMs;
        if (gGame.mElapsed < gGame.mDelay)
            return 0;
        ++gGame.mFrames;
        return 1;
    }

#ifndef NIMBO_DEMO_LOADER_NO_RENDER
    void DemoRender(HWND host)
    {
        LogLine("render " + HostText(host));
        RECT client;
        if (host == nullptr || !::GetClientRect(host, &client) || client.right <= 0 || client.bottom <= 0)
            return;
        HDC window = ::GetDC(host);
        if (window == nullptr)
            return;
        // Drawn off-screen, then copied in one piece: no flicker.
        HDC memory = ::CreateCompatibleDC(window);
        HBITMAP bitmap = ::CreateCompatibleBitmap(window, client.right, client.bottom);
        if (memory != nullptr && bitmap != nullptr)
        {
            HGDIOBJ old = ::SelectObject(memory, bitmap);
            DrawScene(memory, client.right, client.bottom);
            ::BitBlt(window, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
            ::SelectObject(memory, old);
        }
        if (bitmap != nullptr)
            ::DeleteObject(bitmap);
        if (memory != nullptr)
            ::DeleteDC(memory);
        ::ReleaseDC(host, window);
    }
#endif

    int DemoMessage(HWND host, UINT message, WPARAM wparam, LPARAM lparam)
    {
        LogLine("message " + HostText(host) + " " + std::to_string(message) + " " +
                std::to_string(static_cast<unsigned long long>(wparam)) + " " +
                std::to_string(static_cast<long long>(lparam)));
        switch (message)
        {
        case WM_LBUTTONDOWN:
            ++gGame.mClicks;
            gGame.mClick = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
            return 1;
        case WM_KEYDOWN: {
            gGame.mLastKey = wparam;
            gGame.mHasKey = true;
            const std::wstring command = CommandForKey(wparam);
            if (!command.empty())
            {
                HWND top = host != nullptr ? ::GetAncestor(host, GA_ROOT) : nullptr;
                const LRESULT result =
                    top != nullptr ? ::SendMessageW(top, kInvokeMessage, reinterpret_cast<WPARAM>(command.c_str()), 0)
                                   : 0;
                LogLine("invoke " + Quoted(command.c_str()) + " " + std::to_string(static_cast<long long>(result)));
            }
            return 1;
        }
        case WM_ACTIVATE:
            gGame.mActive = LOWORD(wparam) != WA_INACTIVE ? 1 : 0;
            return 1;
        case kRefreshMessage:
            ResetScene();
            gGame.mRefreshed = true;
            return 1;
        default:
            return 0;
        }
    }

    void DemoDelete(HWND host)
    {
        LogLine("delete " + HostText(host));
        gGame = Game();
    }

    int DemoProgress(void)
    {
        LogLine("progress");
        return 100;
    }

} // extern "C"

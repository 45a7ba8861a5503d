// nimbo-demo-driver: watches and drives the launcher's windows from outside,
// run under the same Wine prefix as the launcher. One subcommand per call:
//
//   wait-window CLASS MS      wait up to MS ms for a visible window of CLASS
//                             (top-level or child); prints "x y w h" (screen)
//   wait-hidden CLASS MS      wait up to MS ms until no window of CLASS is visible
//   rect CLASS                prints "x y w h" of the first visible window of CLASS
//   count CLASS               prints how many visible windows of CLASS there are
//   shot FILE [CLASS]         saves the screen (or that window's rectangle) as PNG
//   find-colour CLASS RRGGBB  prints "x y" (screen) of the first pixel inside the
//                             visible window of CLASS, row by row, within 24 of
//                             the colour in each channel; exit 1 when none
//   click X Y                 a left click at screen X,Y (cursor moved there)
//   key [ctrl|alt|shift+]...VK  presses and releases the key (VK in hex or a
//                             letter), with the modifiers held
//   hotkey CLASS              posts the boss-key hotkey message (id 0) to the
//                             first top-level window of CLASS, shown or hidden
//   close CLASS               posts WM_CLOSE to the first visible window of CLASS
//   tree                      prints every window: handle, parent, class,
//                             visible or hidden, screen rectangle
//   repaint CLASS             has every visible window of CLASS and its children
//                             repainted now
//   at X Y                    prints the window at screen X,Y: handle, class and
//                             the answer to WM_NCHITTEST there
//   post CLASS N MSG W L      posts message MSG (decimal or 0x hex) with wparam
//                             W and lparam L to the Nth (from 0) visible window
//                             of CLASS, top-level windows before their children
//
// Exit code 0 on success, 1 when the window or pixel did not turn up, 2 on
// bad arguments.
#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace
{

struct Search
{
    std::wstring className;
    bool hiddenToo = false;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM data)
{
    Search* search = reinterpret_cast<Search*>(data);
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    if (search->className == name && (search->hiddenToo || ::IsWindowVisible(window)))
        search->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectTop(HWND window, LPARAM data)
{
    CollectChild(window, data);
    ::EnumChildWindows(window, CollectChild, data);
    return TRUE;
}

std::vector<HWND> VisibleWindows(const std::wstring& className)
{
    Search search;
    search.className = className;
    ::EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first top-level window of the class, shown or hidden.
HWND FirstTopLevel(const std::wstring& className)
{
    Search search;
    search.className = className;
    search.hiddenToo = true;
    ::EnumWindows(CollectChild, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

HWND FirstVisible(const std::wstring& className)
{
    const std::vector<HWND> all = VisibleWindows(className);
    return all.empty() ? nullptr : all.front();
}

void PrintRect(HWND window)
{
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

// The screen's pixels inside `rect` as 32-bit BGRA rows, top row first.
HBITMAP CaptureScreen(const RECT& rect, std::vector<unsigned>* pixels)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr)
    {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
        ::GdiFlush();
        if (pixels != nullptr)
        {
            const unsigned* from = static_cast<const unsigned*>(bits);
            pixels->assign(from, from + static_cast<size_t>(width) * height);
        }
        ::SelectObject(memory, old);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return bitmap;
}

bool PngEncoder(CLSID* clsid)
{
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    if (size == 0)
        return false;
    std::vector<char> buffer(size);
    Gdiplus::ImageCodecInfo* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
    {
        if (std::wstring(codecs[i].MimeType) == L"image/png")
        {
            *clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

int Shot(const wchar_t* file, const wchar_t* className)
{
    RECT rect = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (className != nullptr)
    {
        HWND window = FirstVisible(className);
        if (window == nullptr)
        {
            std::fprintf(stderr, "shot: no visible window of class %ls\n", className);
            return 1;
        }
        ::GetWindowRect(window, &rect);
    }
    HBITMAP bitmap = CaptureScreen(rect, nullptr);
    if (bitmap == nullptr)
    {
        std::fprintf(stderr, "shot: the screen cannot be captured\n");
        return 1;
    }
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    int result = 1;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok)
    {
        CLSID png;
        {
            Gdiplus::Bitmap image(bitmap, nullptr);
            if (PngEncoder(&png) && image.Save(file, &png, nullptr) == Gdiplus::Ok)
                result = 0;
            else
                std::fprintf(stderr, "shot: %ls cannot be written\n", file);
        }
        Gdiplus::GdiplusShutdown(token);
    }
    ::DeleteObject(bitmap);
    return result;
}

int FindColour(const wchar_t* className, const wchar_t* hex)
{
    HWND window = FirstVisible(className);
    if (window == nullptr)
    {
        std::fprintf(stderr, "find-colour: no visible window of class %ls\n", className);
        return 1;
    }
    const unsigned long colour = std::wcstoul(hex, nullptr, 16);
    const int want[3] = {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                         static_cast<int>(colour & 0xFF)};
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    std::vector<unsigned> pixels;
    HBITMAP bitmap = CaptureScreen(rect, &pixels);
    if (bitmap == nullptr)
        return 1;
    ::DeleteObject(bitmap);
    const int width = rect.right - rect.left;
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        const unsigned p = pixels[i];
        const int got[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                            static_cast<int>(p & 0xFF)};
        if (std::abs(got[0] - want[0]) <= 24 && std::abs(got[1] - want[1]) <= 24 && std::abs(got[2] - want[2]) <= 24)
        {
            std::printf("%ld %ld\n", rect.left + static_cast<long>(i % width), rect.top + static_cast<long>(i / width));
            return 0;
        }
    }
    return 1;
}

void SendMouse(DWORD flags)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof(input));
}

int Click(int x, int y)
{
    ::SetCursorPos(x, y);
    ::Sleep(100);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    ::Sleep(80);
    SendMouse(MOUSEEVENTF_LEFTUP);
    ::Sleep(100);
    return 0;
}

void SendKey(WORD vk, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &input, sizeof(input));
}

int Key(const std::wstring& combination)
{
    std::vector<WORD> held;
    std::wstring rest = combination;
    for (;;)
    {
        const size_t plus = rest.find(L'+');
        if (plus == std::wstring::npos)
            break;
        const std::wstring mod = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        if (mod == L"ctrl")
            held.push_back(VK_CONTROL);
        else if (mod == L"alt")
            held.push_back(VK_MENU);
        else if (mod == L"shift")
            held.push_back(VK_SHIFT);
        else
        {
            std::fprintf(stderr, "key: unknown modifier %ls\n", mod.c_str());
            return 2;
        }
    }
    WORD vk = 0;
    if (rest.size() == 1)
        vk = static_cast<WORD>(towupper(rest[0]));
    else
        vk = static_cast<WORD>(std::wcstoul(rest.c_str(), nullptr, 16));
    if (vk == 0)
    {
        std::fprintf(stderr, "key: no key in %ls\n", combination.c_str());
        return 2;
    }
    for (WORD mod : held)
        SendKey(mod, false);
    SendKey(vk, false);
    ::Sleep(50);
    SendKey(vk, true);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        SendKey(*it, true);
    ::Sleep(100);
    return 0;
}

BOOL CALLBACK PrintWindowLine(HWND window, LPARAM)
{
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    std::printf("%p %p %ls %s %ld %ld %ld %ld\n", static_cast<void*>(window), static_cast<void*>(::GetParent(window)),
                name, ::IsWindowVisible(window) ? "visible" : "hidden", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    return TRUE;
}

BOOL CALLBACK PrintTree(HWND window, LPARAM data)
{
    PrintWindowLine(window, data);
    ::EnumChildWindows(window, PrintWindowLine, data);
    return TRUE;
}

int Usage()
{
    std::fprintf(stderr, "usage: nimbo-demo-driver wait-window|wait-hidden CLASS MS | rect CLASS | count CLASS | "
                         "shot FILE [CLASS] | find-colour CLASS RRGGBB | click X Y | key [MOD+]VK | "
                         "hotkey CLASS | close CLASS | repaint CLASS | tree | at X Y | post CLASS N MSG W L\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring command = argv[1];
    if ((command == L"wait-window" || command == L"wait-hidden") && argc == 4)
    {
        const DWORD limit = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
        const DWORD start = ::GetTickCount();
        for (;;)
        {
            HWND window = FirstVisible(argv[2]);
            if (command == L"wait-window" && window != nullptr)
            {
                PrintRect(window);
                return 0;
            }
            if (command == L"wait-hidden" && window == nullptr)
                return 0;
            if (::GetTickCount() - start >= limit)
                return 1;
            ::Sleep(50);
        }
    }
    if (command == L"rect" && argc == 3)
    {
        HWND window = FirstVisible(argv[2]);
        if (window == nullptr)
            return 1;
        PrintRect(window);
        return 0;
    }
    if (command == L"count" && argc == 3)
    {
        std::printf("%u\n", static_cast<unsigned>(VisibleWindows(argv[2]).size()));
        return 0;
    }
    if (command == L"shot" && (argc == 3 || argc == 4))
        return Shot(argv[2], argc == 4 ? argv[3] : nullptr);
    if (command == L"find-colour" && argc == 4)
        return FindColour(argv[2], argv[3]);
    if (command == L"click" && argc == 4)
        return Click(_wtoi(argv[2]), _wtoi(argv[3]));
    if (command == L"key" && argc == 3)
        return Key(argv[2]);
    if (command == L"tree" && argc == 2)
    {
        ::EnumWindows(PrintTree, 0);
        return 0;
    }
    if (command == L"repaint" && argc == 3)
    {
        const std::vector<HWND> all = VisibleWindows(argv[2]);
        for (HWND window : all)
            ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        return all.empty() ? 1 : 0;
    }
    if ((command == L"hotkey" || command == L"close") && argc == 3)
    {
        HWND window = command == L"hotkey" ? FirstTopLevel(argv[2]) : FirstVisible(argv[2]);
        if (window == nullptr)
        {
            std::fprintf(stderr, "%ls: no window of class %ls\n", command.c_str(), argv[2]);
            return 1;
        }
        if (command == L"hotkey")
            ::PostMessageW(window, WM_HOTKEY, 0, 0);
        else
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == L"at" && argc == 4)
    {
        const POINT point{_wtoi(argv[2]), _wtoi(argv[3])};
        HWND window = ::WindowFromPoint(point);
        if (window == nullptr)
            return 1;
        wchar_t name[128] = {};
        ::GetClassNameW(window, name, 128);
        const LRESULT hit = ::SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
        std::printf("%p %ls %ld\n", static_cast<void*>(window), name, static_cast<long>(hit));
        return 0;
    }
    if (command == L"post" && argc == 7)
    {
        const std::vector<HWND> all = VisibleWindows(argv[2]);
        const unsigned long index = std::wcstoul(argv[3], nullptr, 10);
        if (index >= all.size())
        {
            std::fprintf(stderr, "post: no visible window %lu of class %ls\n", index, argv[2]);
            return 1;
        }
        const UINT message = static_cast<UINT>(std::wcstoul(argv[4], nullptr, 0));
        const WPARAM wparam = static_cast<WPARAM>(std::wcstoull(argv[5], nullptr, 0));
        const LPARAM lparam = static_cast<LPARAM>(std::wcstoll(argv[6], nullptr, 0));
        return ::PostMessageW(all[index], message, wparam, lparam) ? 0 : 1;
    }
    return Usage();
}

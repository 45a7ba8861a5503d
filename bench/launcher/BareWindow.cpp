// The reference program of the launcher benchmark: the least a Windows
// program does to put a launcher-sized layered window on screen. It registers
// the class the launcher's frames use (so one detector finds both), creates a
// layered pop-up window, pushes one opaque picture of the window's size with
// UpdateLayeredWindow, shows it and waits for messages until it is closed.
//
//   nimbo-bare-window.exe [X Y WIDTH HEIGHT]   (default 160 120 800 520)
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

namespace
{

const wchar_t kClassName[] = L"Nimbo Frame Window";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY)
    {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Fills the window with one opaque colour through a 32-bit top-down DIB.
bool PushPicture(HWND window, int x, int y, int width, int height)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool pushed = false;
    if (bitmap != nullptr && bits != nullptr)
    {
        auto* pixels = static_cast<DWORD*>(bits);
        for (int i = 0; i < width * height; ++i)
            pixels[i] = 0xFF1E3A6E;
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        POINT origin = {x, y};
        SIZE size = {width, height};
        POINT source = {0, 0};
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        pushed = ::UpdateLayeredWindow(window, screen, &origin, &size, memory, &source, 0, &blend, ULW_ALPHA) != 0;
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return pushed;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    int x = 160, y = 120, width = 800, height = 520;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv != nullptr && argc >= 5)
    {
        x = _wtoi(argv[1]);
        y = _wtoi(argv[2]);
        width = _wtoi(argv[3]);
        height = _wtoi(argv[4]);
    }
    if (argv != nullptr)
        ::LocalFree(argv);
    if (width <= 0 || height <= 0)
        return 2;

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.lpszClassName = kClassName;
    if (::RegisterClassExW(&windowClass) == 0)
        return 1;
    HWND window = ::CreateWindowExW(WS_EX_LAYERED, kClassName, L"Bare window", WS_POPUP, x, y, width, height, nullptr,
                                    nullptr, instance, nullptr);
    if (window == nullptr || !PushPicture(window, x, y, width, height))
        return 1;
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

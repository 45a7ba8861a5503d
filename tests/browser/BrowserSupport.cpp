/*
 * Supplies the harness for browser window tests. ScriptedEngine swaps the process-wide browser
 * host factory for one that makes ScriptedHost objects, and restores the previous factory when it
 * is destroyed. A popup test main window records the web windows' messages into one shared list.
 * Two pump loops dispatch this thread's messages, one until a condition holds and one for a fixed
 * time. The recorded list grows for the life of the process unless a caller clears it.
 */
#include "browser/BrowserSupport.h"

#include "ui/LauncherMessages.h"

namespace Nimbo
{
namespace Testing
{

// mSaved copies the factory before it is replaced, so the destructor puts back whatever was
// installed, even another test's factory.
ScriptedEngine::ScriptedEngine() : mSaved(GetBrowserHostFactory())
{
    GetBrowserHostFactory() = [](HWND window) { return std::unique_ptr<BrowserHost>(new ScriptedHost(window)); };
}

ScriptedEngine::~ScriptedEngine()
{
    GetBrowserHostFactory() = mSaved;
}

ScriptedHost* ScriptedEngine::Of(WebWindow* window)
{
    // The dynamic_cast yields null when the window's host came from another factory, such as a
    // window created before this engine was installed.
    return window != nullptr ? dynamic_cast<ScriptedHost*>(window->mHost.get()) : nullptr;
}

namespace
{

LRESULT CALLBACK TestMainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message)
    {
    // WM_CLOSE is recorded and answered with 0 without reaching DefWindowProcW, so the window
    // refuses to close.
    case WM_CLOSE:
    case kMsgNewIm:
    case kMsgClearBlur:
        MainWindowMessages().push_back({message, L""});
        return 0;
    case kMsgGameServerName:
    case kMsgWebLog: {
        // These two messages carry a wide string pointer in wparam. It is copied into std::wstring
        // at once, and a null pointer is recorded as empty text.
        const wchar_t* text = reinterpret_cast<const wchar_t*>(wparam);
        MainWindowMessages().push_back({message, text != nullptr ? text : L""});
        return 0;
    }
    default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace

std::vector<MainMessage>& MainWindowMessages()
{
    // A function-local static exists before the first message arrives, whatever order the statics
    // are initialised in.
    static std::vector<MainMessage> messages;
    return messages;
}

HWND MakeTestMainWindow(int x, int y, int width, int height)
{
    // Registration is tried until it succeeds once. While the class is missing, CreateWindowExW
    // below returns null.
    static bool registered = false;
    if (!registered)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = TestMainProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"BrowserTestMainWindow";
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        registered = ::RegisterClassW(&windowClass) != 0;
    }
    return ::CreateWindowExW(0, L"BrowserTestMainWindow", L"main", WS_POPUP | WS_CLIPCHILDREN, x, y, width, height,
                             nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

SkinImagePtr SolidImage(int width, int height, DWORD argb)
{
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(bitmap.get());
    graphics.Clear(Gdiplus::Color(argb));
    return std::make_unique<SkinImage>(std::move(bitmap));
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        DrainMessages();
        if (done())
            return true;
        // The unsigned subtraction stays right when GetTickCount wraps. The int cast lets it be
        // compared with the signed limit.
        if (static_cast<int>(::GetTickCount() - start) > milliseconds)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void PumpFor(DWORD milliseconds)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        MSG message;
        // Peeking without removal first leaves WM_QUIT queued for the caller. Only other messages
        // are removed and dispatched.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (message.message == WM_QUIT)
                return;
            ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // Even with 0 milliseconds, the queue is drained once before returning.
        if (::GetTickCount() - start >= milliseconds)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

} // namespace Testing
} // namespace Nimbo

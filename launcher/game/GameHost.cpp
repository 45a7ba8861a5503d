/*
 * Runs the game inside a child window. PrepareGameHost starts the loading-screen timer and the
 * loader's preparation. StartLoader checks and loads the existing or downloaded loader, and
 * CreateGame calls its create export and passes on the collected parameters. After that, the idle
 * step calls GameUpdate on each pass: it tracks focus to send activation changes, calls the
 * loader's update and render, polls the block list, and draws the loading screen until the first
 * update returns non-zero or the loader is stopped. State lives in GetGameHostState and
 * GetLoaderState, and TearDownGame resets it all except the window.
 */
#include "game/GameHost.h"

#include "Platform/win32/WindowsHeaders.h"

#include <objidl.h>
#include <shlwapi.h>

#include <gdiplus.h>

#include <memory>

#include "game/LoaderPackage.h"
#include "ui/LauncherMessages.h"
#include "ui/MainWindow.h"
#include "ui/SkinImage.h"

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"
#include "Platform/WebTransfer.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

// The loading screen's resources, made when the screen is first drawn (a
// loader that is on disk and starts at once never needs them): the
// animation, whose frames are each decoded on first use, and the two fonts.
struct LoadingScreen
{
    GdiplusSession mSession;
    IStream* mStream = nullptr; // the decoder reads frames from it
    std::unique_ptr<Gdiplus::Bitmap> mImage;
    // One slot per animation frame, filled on first use by Frame; empty means the screen has no
    // animation and only the background is drawn.
    std::vector<std::unique_ptr<Gdiplus::Bitmap>> mFrames;
    // Size of the decoded image, shared by every frame copy.
    int mWidth = 0;
    int mHeight = 0;
    HFONT mSmallFont = nullptr;
    HFONT mStatusFont = nullptr;

    LoadingScreen();
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    bool HasAnimation() const
    {
        return !mFrames.empty();
    }
    // Frame `index` of the time dimension; null when it cannot be decoded.
    Gdiplus::Bitmap* Frame(int index);
};

struct StreamOwner
{
    IStream* mStream = nullptr;
    ~StreamOwner()
    {
        if (mStream != nullptr)
            mStream->Release();
    }
};

// A negative height asks GDI for the character height in pixels rather than the cell height.
HFONT MakeArial(int pixels)
{
    return ::CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
}

// Opens the embedded animation; its frames are decoded as they are needed.
void OpenAnimation(LoadingScreen& screen)
{
    ByteBuffer bytes;
    // Without the resource, or with an image that cannot be decoded, mFrames stays empty and the
    // screen shows only its background.
    if (!LoadEmbeddedResource(nullptr, u"IDR_LOADING", bytes) || bytes.Size() <= 0)
    {
        Trace(u"[MC] No loading animation");
        return;
    }
    screen.mStream = ::SHCreateMemStream(bytes.Data(), static_cast<UINT>(bytes.Size()));
    if (screen.mStream == nullptr)
        return;
    screen.mImage.reset(Gdiplus::Bitmap::FromStream(screen.mStream));
    Gdiplus::Bitmap* image = screen.mImage.get();
    if (image == nullptr || image->GetLastStatus() != Gdiplus::Ok || image->GetWidth() == 0 || image->GetHeight() == 0)
    {
        Trace(u"[MC] The loading animation cannot be decoded");
        screen.mImage.reset();
        return;
    }
    screen.mWidth = static_cast<int>(image->GetWidth());
    screen.mHeight = static_cast<int>(image->GetHeight());
    GUID dimension = Gdiplus::FrameDimensionTime;
    const UINT frames = image->GetFrameCount(&dimension);
    // An image that reports no time frames still gets one slot, so a still image is drawn as a
    // one-frame animation.
    screen.mFrames.resize(frames > 0 ? frames : 1);
}

Gdiplus::Bitmap* LoadingScreen::Frame(int index)
{
    if (mFrames.empty() || !mImage)
        return nullptr;
    // The index wraps over the image's own frame count, which can differ from kLoadingFrameCount:
    // with 12 frames, frame 13 uses slot 1.
    const std::size_t slot = static_cast<std::size_t>(index) % mFrames.size();
    if (mFrames[slot])
        return mFrames[slot].get();
    GUID dimension = Gdiplus::FrameDimensionTime;
    // Selecting a frame changes mImage's active frame, and a one-slot image skips this step. The
    // frame is then copied into its own bitmap, so later selections leave frames already cached
    // unchanged.
    if (mFrames.size() > 1 && mImage->SelectActiveFrame(&dimension, static_cast<UINT>(slot)) != Gdiplus::Ok)
        return nullptr;
    auto copy = std::make_unique<Gdiplus::Bitmap>(mWidth, mHeight, PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    {
        Gdiplus::Graphics graphics(copy.get());
        // SourceCopy keeps the frame's alpha rather than blending it onto the new bitmap's empty
        // pixels.
        graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        graphics.DrawImage(mImage.get(), Gdiplus::Rect(0, 0, mWidth, mHeight), 0, 0, mWidth, mHeight,
                           Gdiplus::UnitPixel);
    }
    mFrames[slot] = std::move(copy);
    return mFrames[slot].get();
}

LoadingScreen::LoadingScreen()
{
    OpenAnimation(*this);
    mSmallFont = MakeArial(10);
    mStatusFont = MakeArial(13);
}

LoadingScreen::~LoadingScreen()
{
    // Frames and the image are released before the stream they were decoded from.
    mFrames.clear();
    mImage.reset();
    if (mStream != nullptr)
        mStream->Release();
    if (mSmallFont != nullptr)
        ::DeleteObject(mSmallFont);
    if (mStatusFont != nullptr)
        ::DeleteObject(mStatusFont);
}

std::unique_ptr<LoadingScreen>& Screen()
{
    // Built on the first draw and destroyed by TearDownGame, so the animation and fonts exist only
    // once a loading screen has been needed.
    static std::unique_ptr<LoadingScreen> screen;
    return screen;
}

DWORD Now()
{
    LoaderHooks& hooks = GetLoaderHooks();
    // A tick hook can replace the system clock, letting tests drive elapsed times.
    return hooks.mTick ? hooks.mTick() : ::GetTickCount();
}

void DrawCentredText(HDC dc, HFONT font, const WideString& text, RECT box, bool wrap)
{
    if (text.IsEmpty())
        return;
    // Falls back to the stock GUI font when a font could not be made; the previous font is
    // selected back at the end.
    HGDIOBJ old = ::SelectObject(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
    if (wrap)
    {
        // Vertically centred block of wrapped lines.
        RECT measure = box;
        ::DrawTextW(dc, AsWide(text.Text()), text.Length(), &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
        // DT_CALCRECT only measures. The top moves down by half the spare height, so a 60-pixel
        // box with 20 pixels of text starts 20 pixels lower. Text taller than the box starts at
        // its top.
        const int height = measure.bottom - measure.top;
        if (height < box.bottom - box.top)
            box.top += (box.bottom - box.top - height) / 2;
        ::DrawTextW(dc, AsWide(text.Text()), text.Length(), &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    }
    else
    {
        ::DrawTextW(dc, AsWide(text.Text()), text.Length(), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    ::SelectObject(dc, old);
}

void SendActivation(int active)
{
    GameHostState& host = GetGameHostState();
    // The value is recorded before forwarding, so GameUpdate only calls again when the focus state
    // changes.
    host.mActivation = active;
    ++host.mActivationsSent;
    ForwardToGame(WM_ACTIVATE, static_cast<WPARAM>(active), 0);
}

} // namespace

GameHostState& GetGameHostState()
{
    static GameHostState state;
    return state;
}

GameHostHooks& GetGameHostHooks()
{
    static GameHostHooks hooks;
    return hooks;
}

HWND CreateGameHostWindow(HWND parent, const RECT& rect)
{
    GameHostState& host = GetGameHostState();
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // A second call reuses the existing host window: it is moved and prepared again instead of a
    // new one being created.
    if (host.mWindow != nullptr && ::IsWindow(host.mWindow))
    {
        ::MoveWindow(host.mWindow, rect.left, rect.top, width, height, TRUE);
        PrepareGameHost(host.mWindow);
        return host.mWindow;
    }
    HWND window = ::CreateWindowExW(0, kMainWindowClass, L"", WS_CHILD | WS_VISIBLE, rect.left, rect.top, width, height,
                                    parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
    {
        Trace(u"[MC] The game window cannot be created (%u)", static_cast<unsigned>(::GetLastError()));
        return nullptr;
    }
    ::MoveWindow(window, rect.left, rect.top, width, height, TRUE);
    host.mWindow = window;
    PrepareGameHost(window);
    return window;
}

bool PrepareGameHost(HWND window)
{
    GameHostState& host = GetGameHostState();
    host.mWindow = window;
    ::SendMessageW(window, kMsgInvoke, reinterpret_cast<WPARAM>(L"pluginok"), 0);
    // The window is sent "pluginok" through its own kMsgInvoke handler before the loader is
    // touched. Timer 1 at 100 ms keeps the loading screen drawn until GameUpdate kills it after
    // the first successful update.
    host.mLastTick = Now();
    ::SetTimer(window, 1, 100, nullptr);
    // PrepareLoader returns true only when the loader file is already in place. Otherwise it has
    // started a download, and GameIdleStep calls StartLoader once PollLoaderDownload reports the
    // file written.
    if (!PrepareLoader(window))
        return false;
    return StartLoader();
}

void AddGameParam(const WideString& name, const WideString& text)
{
    GameHostState& host = GetGameHostState();
    GameParam param;
    // Splits at the first '=': "x=y=z" gives key "x" and value "y=z"; a text without '=' is stored
    // under name.
    const int equals = text.FindChar(u'=');
    if (equals >= 0)
    {
        param.mKey = WideString(text.Text(), equals);
        param.mValue = WideString(text.Text() + equals + 1);
    }
    else
    {
        param.mKey = name;
        param.mValue = text;
    }
    host.mParams.push_back(param);
    if (param.mKey != u"cdnip")
        return;
    // Each "cdnip" parameter replaces the alternatives, so the last one wins. The value is split
    // at '|', each piece is trimmed of spaces and tabs, and empty pieces are dropped: " a | b ||c"
    // gives a, b and c.
    std::vector<WideString>& alternatives = GetLoaderState().mAlternatives;
    alternatives.clear();
    const _char* rest = param.mValue.Text();
    for (;;)
    {
        const _char* bar = rest;
        while (*bar != 0 && *bar != u'|')
            ++bar;
        WideString piece(rest, static_cast<int>(bar - rest));
        piece.Trim(u" \t");
        if (!piece.IsEmpty())
            alternatives.push_back(piece);
        if (*bar == 0)
            break;
        rest = bar + 1;
    }
}

bool StartLoader()
{
    LoaderState& loader = GetLoaderState();
    // Refuses when a module is already loaded, no file path is known, or the block list has
    // stopped the loader.
    if (loader.mModule != nullptr || loader.mFilePath.IsEmpty() || loader.mStopped)
        return false;
    if (!CheckLoaderFile(loader.mFilePath))
    {
        // A download that fails the checks is not kept for the next start.
        if (loader.mDownloaded)
        {
            DeleteFile(loader.mFilePath.Text());
            loader.mDownloaded = false;
        }
        return false;
    }
    // A file that passed the checks no longer counts as a fresh download, so a later failure to
    // load it does not delete it.
    loader.mDownloaded = false;
    if (!LoadLoaderModule(loader.mFilePath))
        return false;
    return CreateGame();
}

bool CreateGame()
{
    GameHostState& host = GetGameHostState();
    LoaderState& loader = GetLoaderState();
    if (loader.mModule == nullptr || loader.mExports.mCreate == nullptr)
        return false;
    host.mLastTick = Now();
    // Set before the create call, so UnloadLoader calls the delete export even when create reports
    // failure.
    loader.mCreated = true;
    if (loader.mExports.mCreate(host.mWindow, L"", L"", L"", 1) == 0)
    {
        Trace(u"[MC] The game could not be created");
        return false;
    }
    WideString microClient;
    // Standalone means no non-empty [MICRO-CLIENT] string is set.
    const bool standalone = !GetEnvironmentString(u"[MICRO-CLIENT]", microClient) || microClient.IsEmpty();
    bool foaDone = false;
    for (const GameParam& param : host.mParams)
    {
        // Parameters after the first empty key are never passed on.
        if (param.mKey.IsEmpty())
            break;
        // In standalone mode only the first "foaparam" is rewritten: its leading and trailing bars
        // are trimmed and the plugin version is appended. So "|a|b|" becomes
        // "a|b|pluginver|0x00010004", and an empty value becomes just "pluginver|0x00010004".
        if (standalone && !foaDone && param.mKey == u"foaparam")
        {
            foaDone = true;
            WideString value = param.mValue;
            value.TrimLeftChar(u'|');
            value.TrimRightChar(u'|');
            if (!value.IsEmpty())
                value.AppendChar(u'|');
            value.Append(u"pluginver|0x00010004");
            loader.mExports.mSetup(AsWide(param.mKey.Text()), AsWide(value.Text()));
            continue;
        }
        loader.mExports.mSetup(AsWide(param.mKey.Text()), AsWide(param.mValue.Text()));
    }
    // The block list download begins only after a successful create.
    StartBlockList();
    return true;
}

bool GameIdleStep(DWORD)
{
    LoaderState& loader = GetLoaderState();
    // PollLoaderDownload is true only once a verified download has been written, so the new file
    // is checked and loaded in the same pass.
    if (loader.mModule == nullptr && PollLoaderDownload())
        StartLoader();
    GameUpdate();
    GameHostHooks& hooks = GetGameHostHooks();
    if (hooks.mRequests)
        hooks.mRequests();
    if (hooks.mItemFlash)
        hooks.mItemFlash();
    if (hooks.mReadGameParams)
        hooks.mReadGameParams();
    return true;
}

void GameUpdate()
{
    GameHostState& host = GetGameHostState();
    LoaderState& loader = GetLoaderState();
    const DWORD now = Now();
    // Unsigned subtraction gives the right interval even when the tick counter wraps.
    const DWORD elapsed = now - host.mLastTick;
    host.mLastTick = now;

    if (loader.mExports.mUpdate != nullptr && !loader.mStopped && host.mWindow != nullptr)
    {
        // Focus on the host window counts as active and focus outside it as inactive; each change
        // is forwarded once as WM_ACTIVATE.
        HWND focus = ::GetFocus();
        if (focus == host.mWindow)
        {
            if (host.mActivation != 1)
                SendActivation(1);
        }
        else if (focus != nullptr && ::IsChild(focus, host.mWindow))
        {
            // The focus is on a window the game runs inside: no change.
        }
        else
        {
            if (host.mActivation != 0)
                SendActivation(0);
            // While inactive the loop yields: 10 ms normally, 100 ms when the top-level window is
            // minimised; the wait is alertable.
            HWND top = ::GetAncestor(host.mWindow, GA_ROOT);
            ::SleepEx(top != nullptr && ::IsIconic(top) ? 100 : 10, TRUE);
        }
        if (loader.mExports.mUpdate != nullptr && loader.mExports.mUpdate(host.mWindow, elapsed) != 0)
        {
            // The first non-zero update marks the game as running. The counter is taken before the
            // first render, and timer 1 is dropped because the loading screen is no longer needed.
            if (!host.mStarted)
            {
                LARGE_INTEGER counter;
                ::QueryPerformanceCounter(&counter);
                host.mStartedCounter = counter.QuadPart;
                ::KillTimer(host.mWindow, 1);
                host.mStarted = true;
            }
            if (loader.mExports.mRender != nullptr)
                loader.mExports.mRender(host.mWindow);
        }
    }

    PollBlockList();

    // A stopped loader brings the loading screen back, now with its status text.
    if (!host.mStarted || loader.mStopped)
    {
        StepLoadingAnimation(elapsed);
        if (host.mWindow != nullptr)
            DrawLoadingScreen(host.mWindow);
    }
}

bool StepLoadingAnimation(DWORD elapsed)
{
    GameHostState& host = GetGameHostState();
    host.mFrameTime += elapsed;
    // Strictly more than kLoadingFrameMilliseconds must pass, and leftover time is discarded.
    // Example: 80 ms stored plus 16 gives 96, so the frame advances and the clock restarts at 0;
    // exactly 83 would not advance.
    if (host.mFrameTime <= kLoadingFrameMilliseconds)
        return false;
    host.mFrameTime = 0;
    host.mFrame = (host.mFrame + 1) % kLoadingFrameCount;
    return true;
}

WideString LoadingProgressText(float progress)
{
    // Rounded to whole percent in a field three wide: 0.5 gives " 50%".
    return StringFormatter::FormatString(u"%3.0f%%", static_cast<double>(progress) * 100.0);
}

void DrawLoadingScreen(HWND window)
{
    GameHostState& host = GetGameHostState();
    LoaderState& loader = GetLoaderState();
    RECT client{};
    if (!::GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return;
    const int width = client.right;
    const int height = client.bottom;
    HDC target = ::GetDC(window);
    if (target == nullptr)
        return;
    // Drawn into an off-screen bitmap and copied with one BitBlt; every GDI object is released on
    // each return path.
    HDC dc = ::CreateCompatibleDC(target);
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    if (dc == nullptr || bitmap == nullptr)
    {
        if (bitmap != nullptr)
            ::DeleteObject(bitmap);
        if (dc != nullptr)
            ::DeleteDC(dc);
        ::ReleaseDC(window, target);
        return;
    }
    HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
    if (!Screen())
        Screen() = std::make_unique<LoadingScreen>();
    LoadingScreen* screen = Screen().get();
    const bool animated = screen->HasAnimation();
    // The animation's top-left corner goes at the client centre less one pixel; the progress text
    // is centred on the animation's own box.
    const int x = (width - 2) / 2;
    const int y = (height - 2) / 2;
    {
        Gdiplus::Graphics graphics(dc);
        graphics.Clear(Gdiplus::Color(0xFF000000u | kLoadingBackground));
        Gdiplus::Bitmap* frame = animated ? screen->Frame(host.mFrame) : nullptr;
        if (frame != nullptr)
            graphics.DrawImage(frame, x, y, screen->mWidth, screen->mHeight);
    }
    if (animated)
    {
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(255, 255, 255));
        RECT box{x, y, x + screen->mWidth, y + screen->mHeight};
        DrawCentredText(dc, screen->mSmallFont, LoadingProgressText(ReadProgress(&loader.mProgress)), box, false);
        // The status box is 400 pixels wide and 60 tall and sits below the animation, centred on
        // it: with x at 300 and a 100-pixel animation it spans 150 to 550. It appears once a
        // download has finished but no module is loaded, or after a stop, and only when an
        // animation exists.
        if ((loader.mModule == nullptr && ReadProgress(&loader.mProgress) == 1.0f) || loader.mStopped)
        {
            const int left = x + screen->mWidth / 2 - 200;
            RECT status{left, y + screen->mHeight, left + 400, y + screen->mHeight + 60};
            DrawCentredText(dc, screen->mStatusFont, loader.mStatus, status, true);
        }
    }
    ::BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    ::SelectObject(dc, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(window, target);
    ++host.mLoadingScreenDraws;
}

bool ForwardToGame(UINT message, WPARAM wparam, LPARAM lparam)
{
    GameHostState& host = GetGameHostState();
    LoaderState& loader = GetLoaderState();
    // Messages reach the game only between its first successful update and a stop.
    if (!host.mStarted || loader.mExports.mMessage == nullptr || loader.mStopped)
        return false;
    return loader.mExports.mMessage(host.mWindow, message, wparam, lparam) != 0;
}

void TearDownGame()
{
    GameHostState& host = GetGameHostState();
    LoaderState& loader = GetLoaderState();
    // The loader is unloaded first, while the host window still exists for its delete export, and
    // before its side file is deleted.
    UnloadLoader();
    Screen().reset();
    if (host.mWindow != nullptr && ::IsWindow(host.mWindow))
        ::KillTimer(host.mWindow, 1);
    StopLoaderTransfers();
    if (loader.mSideFile && !loader.mFilePath.IsEmpty())
    {
        if (!DeleteFile(loader.mFilePath.Text()))
            Trace(u"[MC] The side loader %ls cannot be deleted", loader.mFilePath.Text());
    }
    ResetLoaderState();
    const HWND window = host.mWindow;
    // Every host value returns to its default except the window, which CreateGameHostWindow can
    // reuse.
    host = GameHostState();
    host.mWindow = window;
}

} // namespace Nimbo

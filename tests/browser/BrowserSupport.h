// A browser engine the tests drive by hand: it records what it was asked and
// raises the engine events when the test says so, the way either real engine
// sends them to its host window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/SkinImage.h"
#include "ui/UiHandles.h"
#include "ui/UiTestSupport.h"
#include "web/BrowserHost.h"
#include "web/ExternalDispatch.h"
#include "web/WebWindow.h"

namespace Nimbo
{
namespace Testing
{

class ScriptedHost final : public BrowserHost
{
public:
    explicit ScriptedHost(HWND window) : mWindow(window), mExternal(window, &mOptions, nullptr) {}

    int Navigate(const WideString& url) override
    {
        mNavigations.push_back(url);
        mLocation = url;
        mComplete = false;
        return 0;
    }
    WideString GetLocationURL() override
    {
        return mLocation;
    }
    bool IsDocumentComplete() override
    {
        return mComplete;
    }
    void RefreshPage() override
    {
        ++mRefreshes;
    }
    void Resize(int width, int height) override
    {
        mWidth = width;
        mHeight = height;
    }
    void CollectParams(const WideString&, std::vector<PageParam>& pairs) override
    {
        pairs.insert(pairs.end(), mParams.begin(), mParams.end());
    }
    bool TranslateAccelerator(MSG& message) override
    {
        ++mKeys;
        return message.wParam == VK_BACK;
    }
    void Close() override
    {
        mClosed = true;
    }
    const void* Container() const override
    {
        return this;
    }
    IDispatch* External() override
    {
        return &mExternal;
    }

    // Events as the engines send them.
    void Raise(UINT message)
    {
        ::SendMessageW(mWindow, message, 0, 0);
    }
    // A whole load of `url`: before-navigate, navigate-complete, the script
    // start when asked, document-complete.
    void Load(const WideString& url, bool scripts = false)
    {
        Raise(kMsgBeforeNavigate);
        mLocation = url;
        Raise(kMsgNavigateComplete);
        if (scripts)
            Raise(kMsgBeforeScript);
        mComplete = true;
        Raise(kMsgDocumentComplete);
    }

    HWND mWindow;
    ExternalDispatch mExternal;
    std::vector<WideString> mNavigations;
    WideString mLocation;
    bool mComplete = false;
    int mRefreshes = 0;
    int mWidth = 0, mHeight = 0;
    int mKeys = 0;
    bool mClosed = false;
    std::vector<PageParam> mParams;
};

// Installs the scripted engine as the factory of new browser windows for
// the life of the object (the previous factory comes back after).
class ScriptedEngine
{
public:
    ScriptedEngine();
    ~ScriptedEngine();
    ScriptedEngine(const ScriptedEngine&) = delete;
    ScriptedEngine& operator=(const ScriptedEngine&) = delete;

    // The engine of a browser window made while installed.
    static ScriptedHost* Of(WebWindow* window);

private:
    BrowserHostFactory mSaved;
};

// What the test main window was sent: WM_CLOSE (which it refuses), and the
// web windows' messages 1224 to 1227 with their text.
struct MainMessage
{
    UINT mMessage;
    std::wstring mText;
};
std::vector<MainMessage>& MainWindowMessages();

// A plain top-level window for the pages to live in.
HWND MakeTestMainWindow(int x, int y, int width, int height);

// GDI+ kept up for a test that draws skin images.
using UiTestGdiplus = GdiplusSession;
// An image of one colour (0xAARRGGBB).
SkinImagePtr SolidImage(int width, int height, DWORD argb);
// Dispatches this thread's messages until `done` says so or `milliseconds`
// passed (WM_QUIT is left queued); whether `done` said so.
bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000);

// Pumps this thread's messages for `milliseconds` (WM_QUIT is left queued).
void PumpFor(DWORD milliseconds);

} // namespace Testing
} // namespace Nimbo

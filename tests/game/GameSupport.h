// Shared pieces of the game tests: one shown main window for the whole
// program (each shown window costs seconds under Wine), the loopback server,
// the demo game loader next to the test program and its call log, and a
// clock the tests move by hand.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/TestSupport.h"
#include "Platform/PlatformTestSupport.h"
#include "Web/WebTestSupport.h"
#include "game/GameHost.h"
#include "game/LoaderPackage.h"
#include "game/LoaderSettings.h"
#include "ui/SkinImage.h"

namespace Nimbo
{
namespace Testing
{

// The demo game loader built next to the test program.
WideString DemoLoaderPath(const _char* name = u"nimbo-demo-loader.dll");
std::string DemoLoaderBytes();
WideString DemoLoaderDigestText();

std::string ReadFileBytesAsString(const WideString& path);
// An environment variable's value, "" when unset.
std::wstring EnvironmentText(const std::wstring& name);

class GameTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The demo loader's calls so far, one line each.
    std::vector<std::string> ReadCallLog() const;
    void ClearCallLog() const;

    // The demo loader copied to the install folder, its digest accepted, the
    // host window made and the game created and run for one update.
    void StartDemoGame();

    static HWND sMain;
    HWND mMain = nullptr;
    WebServer mServer;
    TempFolder mFolder;
    WideString mCallLog;
    DWORD mClock = 0;
    std::vector<std::string> mRequests;
    WideString mStartFolder;
    GdiplusSession mGdiplus;
};

} // namespace Testing
} // namespace Nimbo

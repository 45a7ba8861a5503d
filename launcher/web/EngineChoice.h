// Which browser engine the browser windows embed: the system's WebBrowser
// control when it can load documents here, the built-in page engine
// otherwise. Decided once per process by a probe (a hidden control asked
// for about:blank), not by whether the control can be created: a control
// without an HTML engine creates and navigates without error and never has
// a document. NIMBO_BROWSER_ENGINE=control or =builtin decides instead.
// Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <memory>

#include "web/BrowserHost.h"

namespace Nimbo
{

enum class BrowserEngine
{
    Control,
    BuiltIn,
};

// How long the probe waits for the control's document.
constexpr DWORD kEngineProbeMilliseconds = 1500;

// The engine of this process (probed on the first call).
BrowserEngine ChosenBrowserEngine();
// The override text read from NIMBO_BROWSER_ENGINE: Control or BuiltIn
// when it names one, false otherwise (an unknown value is logged).
bool BrowserEngineOverride(const wchar_t* text, BrowserEngine* engine);

// The chosen engine for a new browser window; the built-in engine when the
// control was chosen but cannot be embedded in this window. The browser
// windows' default factory.
std::unique_ptr<BrowserHost> CreateBrowserHost(HWND window);

} // namespace Nimbo

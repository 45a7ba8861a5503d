/*
 * Picks, once per process, which engine shows pages. An environment variable saying "control" or
 * "builtin" (either case) decides outright; otherwise a timed probe of the system control decides.
 * CreateBrowserHost uses the choice, falling back to the built-in engine when embedding the
 * control fails.
 */
#include "web/EngineChoice.h"

#include "web/BrowserSite.h"
#include "web/PageEngine.h"

#include "Common/Log.h"

namespace Nimbo
{

namespace
{

const wchar_t kEngineVariable[] = L"NIMBO_BROWSER_ENGINE";

BrowserEngine Decide()
{
    wchar_t text[32] = {};
    // A value of 32 or more characters returns its needed size instead, so it is ignored like an
    // unset or unknown one, and the probe decides.
    const DWORD length = ::GetEnvironmentVariableW(kEngineVariable, text, 32);
    BrowserEngine engine = BrowserEngine::BuiltIn;
    if (length > 0 && length < 32 && BrowserEngineOverride(text, &engine))
    {
        Trace(u"[MC] Browser engine: %ls (set by the environment)",
              engine == BrowserEngine::Control ? u"system control" : u"built-in");
        return engine;
    }
    engine = ControlLoadsDocuments(kEngineProbeMilliseconds) ? BrowserEngine::Control : BrowserEngine::BuiltIn;
    Trace(u"[MC] Browser engine: %ls",
          engine == BrowserEngine::Control ? u"system control" : u"built-in (the system control loads no documents)");
    return engine;
}

} // namespace

bool BrowserEngineOverride(const wchar_t* text, BrowserEngine* engine)
{
    if (text == nullptr || text[0] == 0)
        return false;
    if (::lstrcmpiW(text, L"control") == 0)
        *engine = BrowserEngine::Control;
    else if (::lstrcmpiW(text, L"builtin") == 0)
        *engine = BrowserEngine::BuiltIn;
    else
    {
        Trace(u"[MC] Unknown browser engine in the environment, ignored (control or builtin)");
        return false;
    }
    return true;
}

BrowserEngine ChosenBrowserEngine()
{
    // Function-local static: Decide, and with it the probe, runs only on the first call.
    static const BrowserEngine engine = Decide();
    return engine;
}

std::unique_ptr<BrowserHost> CreateBrowserHost(HWND window)
{
    if (ChosenBrowserEngine() == BrowserEngine::Control)
    {
        std::unique_ptr<BrowserHost> host = CreateControlHost(window);
        if (host)
            return host;
        Trace(u"[MC] The system control could not be embedded, the built-in engine shows this page");
    }
    return CreatePageEngineHost(window);
}

} // namespace Nimbo

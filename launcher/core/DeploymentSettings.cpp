/*
 * Builds this process's deployment settings from compile-time macros and, only in a development
 * build, from environment overrides, then keeps one copy for the rest of the run.
 * LoadDeploymentSettings fills every field from the macros first; the two list parsers turn
 * "|"-separated text into names or digests for it. GetDeploymentSettings is the single entry point
 * and runs the load on its first call.
 */
#include "core/DeploymentSettings.h"

#include "Common/StringFormatter.h"
#include "Platform/System.h"

// Build-time defaults; launcher/CMakeLists.txt passes the deployment's values.
#ifndef NIMBO_ACCEPTED_SIGNERS
#define NIMBO_ACCEPTED_SIGNERS ""
#endif
#ifndef NIMBO_LOADER_SIGNERS
#define NIMBO_LOADER_SIGNERS ""
#endif
#ifndef NIMBO_LOADER_DIGESTS
#define NIMBO_LOADER_DIGESTS ""
#endif
#ifndef NIMBO_SUPPORT_ADDRESS
#define NIMBO_SUPPORT_ADDRESS ""
#endif
#ifndef NIMBO_BLOCKLIST_URL
#define NIMBO_BLOCKLIST_URL ""
#endif
#ifndef NIMBO_PLUGIN_CLASS_IDS
#define NIMBO_PLUGIN_CLASS_IDS ""
#endif
#ifndef NIMBO_PLUGIN_TYPELIB
#define NIMBO_PLUGIN_TYPELIB ""
#endif
#ifndef NIMBO_PLUGIN_ID
#define NIMBO_PLUGIN_ID ""
#endif
#ifndef NIMBO_PLUGIN_VENDOR
#define NIMBO_PLUGIN_VENDOR ""
#endif
#ifndef NIMBO_DEVELOPMENT_BUILD
#define NIMBO_DEVELOPMENT_BUILD 0
#endif

namespace Nimbo
{

namespace
{

DeploymentSettings LoadDeploymentSettings()
{
    DeploymentSettings settings;
    // Putting u"" before the macro joins the two adjacent literals into one, so the macro's plain
    // string literal takes the u prefix.
    settings.mAcceptedSigners = ParseSignerList(u"" NIMBO_ACCEPTED_SIGNERS);
    settings.mDevelopmentBuild = NIMBO_DEVELOPMENT_BUILD != 0;
    settings.mLoaderSigners = ParseSignerList(u"" NIMBO_LOADER_SIGNERS);
    settings.mLoaderDigests = ParseDigestList(u"" NIMBO_LOADER_DIGESTS);
    settings.mSupportAddress = u"" NIMBO_SUPPORT_ADDRESS;
    settings.mBlockListUrl = u"" NIMBO_BLOCKLIST_URL;
    settings.mPluginClassIds = ParseSignerList(u"" NIMBO_PLUGIN_CLASS_IDS);
    settings.mPluginTypeLib = u"" NIMBO_PLUGIN_TYPELIB;
    settings.mPluginId = u"" NIMBO_PLUGIN_ID;
    settings.mPluginVendor = u"" NIMBO_PLUGIN_VENDOR;
    // A deployment build returns here, before any environment variable is read.
    if (!settings.mDevelopmentBuild)
        return settings;

    // Each override replaces its field only when its lookup succeeds; value is reused across the
    // lookups.
    WideString value;
    if (GetEnvironmentString(u"[NIMBO-SIGNERS]", value))
        settings.mAcceptedSigners = ParseSignerList(value.Text());
    if (GetEnvironmentString(u"[NIMBO-LOADER-SIGNERS]", value))
        settings.mLoaderSigners = ParseSignerList(value.Text());
    if (GetEnvironmentString(u"[NIMBO-LOADER-DIGESTS]", value))
        settings.mLoaderDigests = ParseDigestList(value.Text());
    if (GetEnvironmentString(u"[NIMBO-SUPPORT]", value))
        settings.mSupportAddress = value;
    if (GetEnvironmentString(u"[NIMBO-BLOCKLIST]", value))
        settings.mBlockListUrl = value;
    if (GetEnvironmentString(u"[NIMBO-PLUGIN-CLASS-IDS]", value))
        settings.mPluginClassIds = ParseSignerList(value.Text());
    if (GetEnvironmentString(u"[NIMBO-PLUGIN-TYPELIB]", value))
        settings.mPluginTypeLib = value;
    if (GetEnvironmentString(u"[NIMBO-PLUGIN-ID]", value))
        settings.mPluginId = value;
    if (GetEnvironmentString(u"[NIMBO-PLUGIN-VENDOR]", value))
        settings.mPluginVendor = value;
    // Checked last, so the overrides above still apply in a run this variable turns into a
    // deployment build; any value other than "0" leaves the flag set.
    if (GetEnvironmentString(u"[NIMBO-DEVELOPMENT]", value) && value == u"0")
        settings.mDevelopmentBuild = false;
    return settings;
}

} // namespace

std::vector<WideString> ParseSignerList(const _char* text)
{
    std::vector<WideString> names;
    if (text == _null)
        return names;
    // A null text gives an empty list before Split runs; pieces Split returns empty are skipped,
    // so only non-empty names remain, in their order.
    const Array<WideString> pieces = StringFormatter::Split(text, u"|", u" \t");
    for (int i = 0; i < pieces.Length(); ++i)
        if (!pieces[i].IsEmpty())
            names.push_back(pieces[i]);
    return names;
}

std::vector<Digest128> ParseDigestList(const _char* text)
{
    std::vector<Digest128> digests;
    // Entries come from the same splitter; any IsDigestText rejects are dropped without notice, so
    // a bad entry shortens the list instead of failing it.
    for (const WideString& entry : ParseSignerList(text))
        if (IsDigestText(entry.Text()))
            digests.push_back(ParseDigestText(entry.Text()));
    return digests;
}

const DeploymentSettings& GetDeploymentSettings()
{
    // A function-local static is initialised once, on the first call (thread-safe since C++11);
    // environment changes after that are not seen.
    static const DeploymentSettings sSettings = LoadDeploymentSettings();
    return sSettings;
}

} // namespace Nimbo

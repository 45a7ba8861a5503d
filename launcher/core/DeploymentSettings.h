// The settings a deployment of the launcher chooses for itself, in one place:
// build-time defaults (CMake cache variables, see launcher/CMakeLists.txt),
// which a development build lets tests override through the environment
// without rebuilding. Windows only; read on any thread once loaded.
#pragma once

#include <vector>

#include "Common/Digest.h"
#include "Common/WideString.h"

namespace Nimbo
{

struct DeploymentSettings
{
    // Display names of the certificates that may sign launcher.exe, compared
    // exactly (case-sensitive) with the signer of the running executable.
    // Build-time default: NIMBO_ACCEPTED_SIGNERS, names separated by "|".
    std::vector<WideString> mAcceptedSigners;

    // A development build lets an executable without any signature pass its
    // self-check; a signed executable is checked in every build. Build-time
    // default: NIMBO_DEVELOPMENT_BUILD. A deployment build turns it off and
    // names its signers.
    bool mDevelopmentBuild = false;

    // The game loader: signer names a signed loader may carry, file digests
    // (digest texts) an unsigned loader may have, the support address the
    // rejection texts name, and the block list's address. Build-time
    // defaults: NIMBO_LOADER_SIGNERS and NIMBO_LOADER_DIGESTS ("|" between
    // entries), NIMBO_SUPPORT_ADDRESS, NIMBO_BLOCKLIST_URL.
    std::vector<WideString> mLoaderSigners;
    std::vector<Digest128> mLoaderDigests;
    WideString mSupportAddress;
    WideString mBlockListUrl;

    // The browser plug-ins: the control's two class ids and its type-library
    // id ("{...}"), the NPAPI plug-in's identifier and the vendor name.
    // Build-time defaults: NIMBO_PLUGIN_CLASS_IDS ("|" between the two),
    // NIMBO_PLUGIN_TYPELIB, NIMBO_PLUGIN_ID, NIMBO_PLUGIN_VENDOR.
    std::vector<WideString> mPluginClassIds;
    WideString mPluginTypeLib;
    WideString mPluginId;
    WideString mPluginVendor;
};

// The settings of this process, built on first use: the build-time defaults,
// then, in a development build only, the test overrides:
//   "[NIMBO-SIGNERS]"      replaces the accepted signer names ("|" between
//                          names; empty names are dropped);
//   "[NIMBO-DEVELOPMENT]"  "0" makes the run behave as a deployment build
//                          (an unsigned executable no longer passes);
//   "[NIMBO-LOADER-SIGNERS]", "[NIMBO-LOADER-DIGESTS]", "[NIMBO-SUPPORT]",
//   "[NIMBO-BLOCKLIST]", "[NIMBO-PLUGIN-CLASS-IDS]", "[NIMBO-PLUGIN-TYPELIB]",
//   "[NIMBO-PLUGIN-ID]", "[NIMBO-PLUGIN-VENDOR]"
//                          replace the loader and plug-in settings (lists as above;
//                          a digest text that is not 32 hexadecimal digits
//                          is dropped).
// A deployment build ignores both, so nothing outside the executable can
// widen what it accepts.
const DeploymentSettings& GetDeploymentSettings();

// The names of a "|"-separated list, empty ones dropped.
std::vector<WideString> ParseSignerList(const _char* text);
// The digests of a "|"-separated list of digest texts; entries that are not
// digest texts are dropped.
std::vector<Digest128> ParseDigestList(const _char* text);

} // namespace Nimbo

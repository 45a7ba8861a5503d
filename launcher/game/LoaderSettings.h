// What a deployment accepts as a game loader, and where players are sent for
// help: filled by the launcher core from its deployment settings at start-up
// (tests set their own). Windows only, UI thread only.
#pragma once

#include <vector>

#include "Common/Digest.h"
#include "Common/WideString.h"

namespace Nimbo
{

struct LoaderSettings
{
    // Signer display names a signed loader may carry (compared exactly).
    std::vector<WideString> mSigners;
    // File digests an unsigned loader may have.
    std::vector<Digest128> mDigests;
    // Appended to the rejection texts the loading screen shows.
    WideString mSupportAddress;
    // Where the block list is fetched from after a game started; empty: no
    // block list.
    WideString mBlockListUrl;
};

const LoaderSettings& GetLoaderSettings();
void SetLoaderSettings(const LoaderSettings& settings);

} // namespace Nimbo

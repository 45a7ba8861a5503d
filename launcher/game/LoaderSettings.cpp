/*
 * Keeps one process-wide LoaderSettings, built on first use; setting it replaces the whole stored
 * value.
 */
#include "game/LoaderSettings.h"

namespace Nimbo
{

namespace
{

LoaderSettings& Settings()
{
    static LoaderSettings settings;
    return settings;
}

} // namespace

const LoaderSettings& GetLoaderSettings()
{
    return Settings();
}

void SetLoaderSettings(const LoaderSettings& settings)
{
    Settings() = settings;
}

} // namespace Nimbo

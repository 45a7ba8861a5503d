// The start-up services the start-up sequence runs after the scripts: the
// self-check of the running executable, the autostart value, the data
// directory, the logging switch, the migration out of the browser's
// protected-mode folder, the installed copy of the executable and the
// boss-key settings. All run on the UI thread except
// MigrateVirtualizedFiles, which runs on a worker while the UI thread pumps
// and does not touch the same files. Failures are silent unless stated: the
// run goes on with what succeeded. Windows only.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

// True when the process may go on. The rule (the settings live in
// DeploymentSettings):
//  - an executable that carries a signature (a certificate table in its
//    image) passes only when the signature verifies and its signer is one of
//    the accepted signer names, in every build;
//  - an executable without any signature passes only in a development build.
// On failure a "[MC]" line names the reason and an error message box without
// owner is shown; the caller ends with exit code 1.
bool VerifyOwnExecutable();
// The rule alone, for a given file and settings, without a message box.
// `reason` (optional) receives the log text of a refusal.
struct DeploymentSettings;
bool ExecutablePassesSelfCheck(const _char* path, const DeploymentSettings& settings, WideString* reason);
// Whether the executable image at `path` carries a signature at all (a
// certificate table), valid or not.
bool ExecutableCarriesSignature(const _char* path);

// The autostart value: the running executable under the name `title` in the
// current user's Run key, with an empty argument text (so the stored text
// ends with one blank). Never removed; failures ignored.
void RegisterAutoStart();

// %USERPROFILE%\nimbo\<appName>; "" when the profile folder is unknown.
WideString GetPerUserFolder();
// The data directory: the current folder with `useCurrentPath`; otherwise
// the per-user folder, or the folder its install.inf names when that folder
// exists. "" when it cannot be determined (no profile folder, current folder
// unreadable); callers then leave their files alone.
WideString GetDataDirectory();
// Makes the data directory the current folder (creating it), adopting a
// "data" sub-folder of the starting folder on a first run (install.inf
// records it). A folder that cannot be created leaves the current folder as
// it was.
void EnterDataDirectory();

// "mclog" on the first line of the data directory's mc.cfg and no debugger
// attached: logging to the two log files "mc<process id>", or to the
// console when "[NIMBO-DEBUG]" is exactly "YES".
void ApplyLogSwitch();

// Copies the files a launcher started from the browser's protected-mode copy
// of its data directory left there into the real data directory, with the
// executable and its shortcut. Does nothing when started from anywhere else.
void MigrateVirtualizedFiles();
// The protected-mode copy of `dataDirectory` below `profile`.
WideString VirtualizedFolder(const _char* profile, const _char* dataDirectory);

// <data directory>\<fileName>.exe as a copy of the running executable
// (written only when it differs), then the desktop shortcut to it. Nothing
// when `fileName` is empty or the running executable is that copy.
void InstallOwnCopy();

// The boss-key settings from the data directory's mcconfig.ini (8 bytes:
// 32-bit little-endian hotkey word, then one enabled byte). A missing or
// shorter file leaves them as they are.
void LoadBossKey();

} // namespace Nimbo

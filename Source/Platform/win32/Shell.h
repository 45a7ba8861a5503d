// Shell services: shortcuts and starting files through the shell (plainly,
// with the default verb, elevated). Windows only. None of them waits for the
// program started; failures are results.
#pragma once

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Writes a shell link at `linkPath` to `target` with its working folder,
// description, arguments and (when given) icon at index 0. COM is initialised
// for the call on this thread. False when the link object cannot be made or
// the file cannot be saved.
bool CreateShortcut(const _char* target, const _char* workingFolder, const _char* linkPath, const _char* description,
                    const _char* arguments, const _char* iconPath);

// Shell-executes `file` hidden, with the verb "runas" (the user is asked for
// elevation) from Windows 6 on and "open" before.
bool RunElevated(const _char* file, const _char* parameters);
// The verb RunElevated uses on a system of that major version (as
// GetWindowsMajorVersion reports it; 0, unknown, counts as below 6).
const _char* ElevationVerb(unsigned majorVersion);

// The file and parameters OpenWithShell passes on: the first token of the
// command line in double quotes, and each further token as one blank and the
// token in double quotes. False when the line has no token.
bool SplitShellCommand(const _char* commandLine, WideString& file, WideString& parameters);
// Shell-executes the command line (see SplitShellCommand) with "open", shown
// normally.
bool OpenWithShell(const _char* commandLine);

// Shell-executes with the default verb, shown normally (a web address opens in
// the default browser).
bool ShellOpen(const _char* file, const _char* parameters);

} // namespace Nimbo

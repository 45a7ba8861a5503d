// Cleaning the game cache: the launcher's own downloads and the game's cache
// files in the launcher folder. Only plain files directly inside the folder
// are ever deleted. Windows only.
#pragma once

#include "Common/WideString.h"

namespace Nimbo
{

// True when `name` can stand for a file inside a folder: not empty, not "."
// or "..", and without '\\', '/' or ':'.
bool IsPlainFileName(const _char* name);

// Deletes from `folder` (each file's attributes set to normal first; missing
// files ignored):
//  1. "nimbo3d.lod", unless the launcher has a local loader;
//  2. "nimbo3d.fob", "nimbomclient.tmp", "nimbonotifier.exe",
//     "nimbosetup.exe", "loading.swf";
//  3. "<appName>.fob", "@<appName>.fob", "<appName>.foc", "<appName>.fod",
//     "<appName>.shr";
//  4. every file whose name begins with appName (ignoring case) and whose
//     extension is "lod" (ignoring case) or contains "fod".
// Folders, links and other reparse points are left alone, and nothing below
// the folder is looked at. An application name that is not a plain file name
// skips steps 3 and 4 (logged); an empty folder cleans nothing (logged).
void CleanCache(const _char* folder, const _char* appName, bool hasLocalLoader);

} // namespace Nimbo

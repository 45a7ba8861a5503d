// The log files: the file sink and the pair of files "<program>-<suffix>-
// [Trace].log" and "...[Error].log" that the launcher logs into.
#pragma once

#include "Common/Log.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// The file sink: its handle is a File*.
void FileSink(const _char* text, void* handle, bool newline);

// Opens "<folder>\<program>-<suffix>-[Trace].log" and "...[Error].log" in
// the current folder (no "-" after an empty suffix) and installs the file
// sink on both channels. A file that cannot be created leaves its channel
// on the debugger output.
void OpenLogFiles(const _char* suffix);
// The same with the folder and base name given.
void OpenLogFilesIn(const _char* folder, const _char* baseName, const _char* suffix);
// The two file names OpenLogFilesIn uses.
WideString LogFileName(const _char* folder, const _char* baseName, const _char* suffix, bool errorChannel);

} // namespace Nimbo

// The two log channels. Trace carries ordinary messages, Error carries
// assertion reports and script errors. A channel writes to its installed sink
// or, without one, to the debugger output. Not synchronised: lines from two
// threads may interleave at piece boundaries (prefix, message, line break).
#pragma once

#include <cstdarg>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Longest message kept per line, in units (the buffer holds one more for the
// terminator).
constexpr int kLogLineUnits = 8192;

// Formats (see StringFormatter) and writes one line.
void Trace(const _char* format, ...);
void Error(const _char* format, ...);
void TraceV(const _char* format, va_list arguments);
void ErrorV(const _char* format, va_list arguments);

// True when both channels have the same sink and handle: a failure reported on
// the trace channel then must not be repeated on the error channel.
bool ChannelsShareSink();

// Sinks. The file sink's handle is a File*; the console sink takes none.
void FileSink(const _char* text, void* handle, bool newline);
void ConsoleSink(const _char* text, void* handle, bool newline);

// Opens "<folder>\<program>-<suffix>-[Trace].log" and "...[Error].log" in
// the current folder (no "-" after an empty suffix) and installs the file
// sink on both channels. A file that cannot be created leaves its channel
// on the debugger output.
void OpenLogFiles(const _char* suffix);
// The same with the folder and base name given.
void OpenLogFilesIn(const _char* folder, const _char* baseName, const _char* suffix);
// The two file names OpenLogFilesIn uses.
WideString LogFileName(const _char* folder, const _char* baseName, const _char* suffix, bool errorChannel);

// Closes both log files (the installed close-sinks function does this).
void CloseLogFiles();

// Both channels to the console sink.
void UseConsoleLog();

} // namespace Nimbo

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

// The console sink; it takes no handle. The log-file sink is in
// Platform/LogFile.h.
void ConsoleSink(const _char* text, void* handle, bool newline);

// Closes the log files through the installed close-sinks function, if any.
void CloseLogFiles();

// Both channels to the console sink.
void UseConsoleLog();

} // namespace Nimbo

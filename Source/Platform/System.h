// System services used by the engine core: time, the program's own path,
// process identity, environment, threads and debugger output.
#pragma once

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

struct DateTime
{
    int mYear = 0;
    int mMonth = 0;
    int mDay = 0;
    int mHour = 0;
    int mMinute = 0;
    int mSecond = 0;
    int mMillisecond = 0;
};

void GetLocalDateTime(DateTime& time);

// Full path of the running program (at most 1024 units), "" on failure.
WideString GetModulePath();

// The current directory (at most 1024 units), "" when it cannot be read.
WideString GetCurrentFolder();

// The folder for temporary files, without a trailing separator.
WideString GetTempFolder();

_dword GetProcessIdentifier();

bool IsDebuggerAttached();

// False when the variable is not set (values up to 1024 units).
bool GetEnvironmentString(const _char* name, WideString& value);
bool SetEnvironmentString(const _char* name, const _char* value);

// The main thread is the one that creates the launcher's windows; it alone
// may use the scratch arena. Until SetMainThread is called, it is the thread
// that first used the engine context (GetEngineContext).
void SetMainThread();
bool IsMainThread();
// Records the calling thread as main thread unless one is recorded already.
void NoteEngineThread();

// One piece of text to the debugger (Windows) or to standard error.
void DebugOutput(const _char* text);

// Console output for the console log sink: the text, then a line break when
// asked, then every output stream flushed.
void WriteConsoleText(const _char* text, bool newline);

} // namespace Nimbo

// System services used by the engine core: time, the program's own path and
// folders, process identity, environment, threads, pseudo-random numbers and
// debugger output. Failures are results (false, 0, ""); nothing is logged.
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

// Milliseconds since the system started, wrapping at 32 bits (timeGetTime on
// Windows). Guarded against a patched system timer: see TickGuard. Any thread.
_dword GetTickMs();

// The high-resolution counter and its ticks per second (0 when there is none).
_qword ReadPerformanceCounter();
_qword PerformanceCounterFrequency();
// (end - start) / frequency * 1000; 0 when the frequency is 0.
double ElapsedMs(_qword start, _qword end);
double ElapsedMs(_qword start, _qword end, _qword frequency);

// Checks a millisecond timer against an independent reference clock (the
// performance counter). Programs that speed a game up patch the system timer
// function; such a timer drifts away from the reference. While the timer
// keeps pace its values are returned unchanged; once it has gained or lost
// more than kMaxDrift within one window of kWindow reference milliseconds it
// is no longer trusted and the result advances with the reference instead,
// continuing from the last value given out. Not synchronised.
class TickGuard
{
public:
    static constexpr _qword kWindow = 10000;
    static constexpr long long kMaxDrift = 500;

    _dword Next(_dword timerMs, _qword referenceMs);
    bool IsTimerTrusted() const
    {
        return mTrusted;
    }

private:
    bool mStarted = false;
    bool mTrusted = true;
    _dword mLastTimer = 0;
    _qword mLastReference = 0;
    _dword mResult = 0;
    long long mWindowDrift = 0;
    _qword mWindowElapsed = 0;
};

// Full path of the running program (at most 1024 units), "" on failure.
WideString GetModulePath();

// The current directory (at most 1024 units), "" when it cannot be read.
WideString GetCurrentFolder();
bool SetCurrentFolder(const _char* path);

// The user's profile folder (CSIDL_PROFILE on Windows, the home folder
// elsewhere), "" when unknown.
WideString GetUserProfileFolder();

// The folder for temporary files, without a trailing separator.
WideString GetTempFolder();

_dword GetProcessIdentifier();

bool IsDebuggerAttached();

// False when the variable is not set (values up to 1024 units).
bool GetEnvironmentString(const _char* name, WideString& value);
bool SetEnvironmentString(const _char* name, const _char* value);
// The value read as a hexadecimal number (an optional "0x", then hex digits up
// to the first other unit; none gives 0). False when the variable is not set.
bool GetEnvironmentInt(const _char* name, _dword& value);
// Sets the variable to the value as "%.8x". Programs the launcher starts
// inherit it.
bool SetEnvironmentInt(const _char* name, _dword value);

// The main thread is the one that creates the launcher's windows; it alone
// may use the scratch arena. Until SetMainThread is called, it is the thread
// that first used the engine context (GetEngineContext).
void SetMainThread();
bool IsMainThread();
// Records the calling thread as main thread unless one is recorded already.
void NoteEngineThread();

// The engine's pseudo-random numbers on the seed of the engine context (the
// Microsoft C runtime's rand): a 15-bit value. Unsynchronised; main thread.
int NextRandom();
// A value from a to b inclusive (the bounds are swapped when b < a); a when
// the bounds are equal or the span covers all 2^32 values.
int RandomRange(int a, int b);

// One piece of text to the debugger (Windows) or to standard error.
void DebugOutput(const _char* text);

// Platform primitives below the portable services.
namespace PlatformSystem
{
// The raw system millisecond timer (timeGetTime on Windows).
_dword ReadSystemTimer();
} // namespace PlatformSystem

// Console output for the console log sink: the text, then a line break when
// asked, then every output stream flushed.
void WriteConsoleText(const _char* text, bool newline);

} // namespace Nimbo

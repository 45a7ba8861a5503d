// Time as the system keeps it: the local date and time, the millisecond
// timer and the high-resolution counter.
#pragma once

#include "Base/Types.h"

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

// Platform primitives below the portable services.
namespace PlatformSystem
{
// The raw system millisecond timer (timeGetTime on Windows).
_dword ReadSystemTimer();
} // namespace PlatformSystem

} // namespace Nimbo

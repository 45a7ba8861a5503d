/*
 * Implements the POSIX clock with clock_gettime. The local date and time come from the realtime
 * clock. The millisecond timer and the nanosecond performance counter both come from the monotonic
 * clock, so the two readings GetTickMs compares have one source.
 */
#include "Base/Clock.h"

#include <ctime>

namespace Nimbo
{

void GetLocalDateTime(DateTime& time)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::time_t seconds = now.tv_sec;
    struct tm local;
    localtime_r(&seconds, &local);
    time.mYear = local.tm_year + 1900;
    time.mMonth = local.tm_mon + 1;
    time.mDay = local.tm_mday;
    time.mHour = local.tm_hour;
    time.mMinute = local.tm_min;
    time.mSecond = local.tm_sec;
    time.mMillisecond = static_cast<int>(now.tv_nsec / 1000000);
}

namespace
{
// Converts a reading to whole units, and unitsPerSecond must divide 10^9; with 1000, 5 s and
// 250000000 ns give 5250. A failed read gives 0.
_qword ReadClock(clockid_t clock, _qword unitsPerSecond)
{
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<_qword>(now.tv_sec) * unitsPerSecond +
           static_cast<_qword>(now.tv_nsec) / (1000000000ull / unitsPerSecond);
}
} // namespace

namespace PlatformSystem
{
_dword ReadSystemTimer()
{
    // Cut to 32 bits, so the millisecond timer wraps as Clock.h describes.
    return static_cast<_dword>(ReadClock(CLOCK_MONOTONIC, 1000));
}
} // namespace PlatformSystem

_qword ReadPerformanceCounter()
{
    return ReadClock(CLOCK_MONOTONIC, 1000000000ull);
}

_qword PerformanceCounterFrequency()
{
    // Matches the nanosecond units that ReadPerformanceCounter returns.
    return 1000000000ull;
}

} // namespace Nimbo

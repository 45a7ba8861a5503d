// The parts of the clock that need no system call of their own.
#include "Base/Clock.h"

#include <cstdint>
#include <mutex>

namespace Nimbo
{

_dword TickGuard::Next(_dword timerMs, _qword referenceMs)
{
    if (!mStarted)
    {
        mStarted = true;
        mLastTimer = timerMs;
        mLastReference = referenceMs;
        mResult = timerMs;
        return mResult;
    }
    _qword referenceStep = referenceMs >= mLastReference ? referenceMs - mLastReference : 0;
    // The timer wraps at 32 bits: its step is compared with the reference step
    // modulo 2^32, which stays right across a wrap and across long pauses.
    auto drift = static_cast<std::int32_t>((timerMs - mLastTimer) - static_cast<_dword>(referenceStep));
    mLastTimer = timerMs;
    mLastReference = referenceMs;
    if (mTrusted)
    {
        mWindowDrift += drift;
        mWindowElapsed += referenceStep;
        if (mWindowDrift > kMaxDrift || mWindowDrift < -kMaxDrift)
        {
            mTrusted = false;
        }
        else if (mWindowElapsed >= kWindow)
        {
            mWindowDrift = 0;
            mWindowElapsed = 0;
        }
    }
    if (mTrusted)
        mResult = timerMs;
    else
        mResult += static_cast<_dword>(referenceStep);
    return mResult;
}

_dword GetTickMs()
{
    static std::mutex sLock;
    static TickGuard sGuard;
    _qword frequency = PerformanceCounterFrequency();
    _dword timer = PlatformSystem::ReadSystemTimer();
    if (frequency == 0)
        return timer;
    _qword counter = ReadPerformanceCounter();
    _qword reference = counter / frequency * 1000 + counter % frequency * 1000 / frequency;
    std::lock_guard<std::mutex> hold(sLock);
    return sGuard.Next(timer, reference);
}

double ElapsedMs(_qword start, _qword end, _qword frequency)
{
    if (frequency == 0)
        return 0.0;
    // The counter difference is signed: an end before the start gives a
    // negative time rather than a huge one.
    auto ticks = static_cast<std::int64_t>(end - start);
    return static_cast<double>(ticks) / static_cast<double>(frequency) * 1000.0;
}

double ElapsedMs(_qword start, _qword end)
{
    return ElapsedMs(start, end, PerformanceCounterFrequency());
}

} // namespace Nimbo

// The parts of the system services that need no system call of their own.
#include "Platform/System.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"

namespace Nimbo
{

namespace
{
// A default-constructed id stands for "no main thread recorded yet".
std::atomic<std::thread::id> sMainThread{std::thread::id()};
} // namespace

void SetMainThread()
{
    sMainThread.store(std::this_thread::get_id());
}

void NoteEngineThread()
{
    std::thread::id none;
    sMainThread.compare_exchange_strong(none, std::this_thread::get_id());
}

bool IsMainThread()
{
    if (sMainThread.load() == std::thread::id())
        GetEngineContext(); // the first user of the engine context becomes the main thread
    return sMainThread.load() == std::this_thread::get_id();
}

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

bool GetEnvironmentInt(const _char* name, _dword& value)
{
    WideString text;
    if (!GetEnvironmentString(name, text))
        return false;
    const _char* p = text.Text();
    while (*p == u' ' || *p == u'\t')
        ++p;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
        p += 2;
    _dword result = 0;
    for (;; ++p)
    {
        _char unit = *p;
        unsigned digit;
        if (unit >= u'0' && unit <= u'9')
            digit = static_cast<unsigned>(unit - u'0');
        else if (unit >= u'a' && unit <= u'f')
            digit = static_cast<unsigned>(unit - u'a' + 10);
        else if (unit >= u'A' && unit <= u'F')
            digit = static_cast<unsigned>(unit - u'A' + 10);
        else
            break;
        result = result * 16 + digit;
    }
    value = result;
    return true;
}

bool SetEnvironmentInt(const _char* name, _dword value)
{
    WideString text = StringFormatter::FormatString(u"%.8x", value);
    return SetEnvironmentString(name, text.Text());
}

int NextRandom()
{
    _dword& seed = GetEngineContext().mRandomSeed;
    seed = seed * 214013u + 2531011u;
    return static_cast<int>((seed >> 16) & 0x7FFF);
}

int RandomRange(int a, int b)
{
    if (b < a)
    {
        int swap = a;
        a = b;
        b = swap;
    }
    _dword span = static_cast<_dword>(b) - static_cast<_dword>(a) + 1u;
    if (span == 0 || a == b)
        return a;
    return static_cast<int>(static_cast<_dword>(a) + static_cast<_dword>(NextRandom()) % span);
}

} // namespace Nimbo

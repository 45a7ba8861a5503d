/*
 * Checks the platform's system calls on the live machine: program, folder and process queries,
 * environment strings and hex integers, main-thread detection, the random numbers seeded by the
 * engine context, the timers, the tick guard and the commands StartProcess refuses. Tests that
 * draw numbers set the seed in the engine context directly and hold a SeedGuard, which puts the
 * old seed back on leaving, so the expected sequences do not depend on the order in which tests
 * run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <set>
#include <thread>

#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/Process.h"
#include "Platform/System.h"

namespace Nimbo
{
namespace
{

TEST(System, ProgramFolderAndProcess)
{
    WideString program = GetModulePath();
    EXPECT_FALSE(program.IsEmpty());
    EXPECT_TRUE(FileExists(program.Text()));
    EXPECT_TRUE(DirectoryExists(GetCurrentFolder().Text()));
    EXPECT_TRUE(DirectoryExists(GetTempFolder().Text()));
    EXPECT_TRUE(DirectoryExists(GetUserProfileFolder().Text()));
    // A zero identifier counts as a failed query here.
    EXPECT_NE(GetProcessIdentifier(), 0u);
    EXPECT_FALSE(SetCurrentFolder(u""));

    DateTime now;
    GetLocalDateTime(now);
    EXPECT_GE(now.mYear, 2020);
    EXPECT_GE(now.mMonth, 1);
    EXPECT_LE(now.mMonth, 12);
    // Up to 60 rather than 59 allows for a leap second.
    EXPECT_LE(now.mSecond, 60);
    EXPECT_LT(now.mMillisecond, 1000);
}

TEST(System, EnvironmentStrings)
{
    WideString value;
    EXPECT_TRUE(SetEnvironmentString(u"[NIMBO-TEST]", u"YES \u00E9"));
    EXPECT_TRUE(GetEnvironmentString(u"[NIMBO-TEST]", value));
    EXPECT_EQ(value, u"YES \u00E9");
    // A null value removes the variable, so the read that follows must fail.
    EXPECT_TRUE(SetEnvironmentString(u"[NIMBO-TEST]", nullptr));
    EXPECT_FALSE(GetEnvironmentString(u"[NIMBO-TEST]", value));
}

TEST(System, EnvironmentIntsAreHex)
{
    WideString text;
    ASSERT_TRUE(SetEnvironmentInt(u"[NIMBO-TEST-INT]", 1));
    ASSERT_TRUE(GetEnvironmentString(u"[NIMBO-TEST-INT]", text));
    // Integers are written as eight hex digits, padded with zeros.
    EXPECT_EQ(text, u"00000001");
    ASSERT_TRUE(SetEnvironmentInt(u"[NIMBO-TEST-INT]", 0xDEADBEEFu));
    ASSERT_TRUE(GetEnvironmentString(u"[NIMBO-TEST-INT]", text));
    EXPECT_EQ(text, u"deadbeef") << "lower-case digits";

    struct Case
    {
        const _char* text;
        _dword value;
    } cases[] = {
        {u"00000001", 1}, {u"ff", 255}, {u"0x1A", 26}, {u"FFFFFFFF", 0xFFFFFFFFu}, {u" 10z", 16}, {u"zz", 0},
    };
    // Reading parses hex leniently: a 0x prefix is accepted, a leading space is skipped and
    // parsing stops at the first non-hex character, so " 10z" gives 16, while text with no digits
    // gives 0 and still counts as found.
    for (const Case& c : cases)
    {
        ASSERT_TRUE(SetEnvironmentString(u"[NIMBO-TEST-INT]", c.text));
        // 12345 is a sentinel that every case must overwrite.
        _dword value = 12345;
        EXPECT_TRUE(GetEnvironmentInt(u"[NIMBO-TEST-INT]", value)) << Testing::ToUtf8(c.text);
        EXPECT_EQ(value, c.value) << Testing::ToUtf8(c.text);
    }

    SetEnvironmentString(u"[NIMBO-TEST-INT]", nullptr);
    _dword untouched = 7;
    // When the variable is missing the call fails and leaves the output as it was.
    EXPECT_FALSE(GetEnvironmentInt(u"[NIMBO-TEST-INT]", untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(System, MainThread)
{
    EXPECT_TRUE(IsMainThread());
    bool worker = true;
    // IsMainThread is read on a worker thread and the answer is carried back, because a worker
    // must not count as the main thread.
    std::thread thread([&worker]() { worker = IsMainThread(); });
    thread.join();
    EXPECT_FALSE(worker);
}

// Puts the engine's seed back after a test that draws numbers.
class SeedGuard
{
public:
    SeedGuard() : mSaved(GetEngineContext().mRandomSeed) {}
    ~SeedGuard()
    {
        GetEngineContext().mRandomSeed = mSaved;
    }

private:
    _dword mSaved;
};

TEST(System, NextRandomFollowsTheSeedOfTheEngineContext)
{
    SeedGuard guard;
    GetEngineContext().mRandomSeed = 0;
    // With seed 0 the first step gives (0 * 214013 + 2531011) >> 16 = 38, kept to 15 bits; each
    // later value uses the seed updated by the step before.
    const int expected[] = {38, 7719, 21238, 2437, 8855};
    for (int value : expected)
        EXPECT_EQ(NextRandom(), value);

    GetEngineContext().mRandomSeed = 0xFFFFFFFFu; // the multiplication wraps at 32 bits
    // The expected value repeats the formula in unsigned 32-bit arithmetic, so both sides must
    // wrap the same way.
    EXPECT_EQ(NextRandom(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
}

TEST(System, RandomRangeBounds)
{
    SeedGuard guard;
    GetEngineContext().mRandomSeed = 1234;
    // Equal bounds return that bound.
    EXPECT_EQ(RandomRange(5, 5), 5);
    _dword seed = GetEngineContext().mRandomSeed;
    // The span max - min + 1 overflows to 0, so the lower bound comes back without a draw and the
    // seed is left unchanged.
    EXPECT_EQ(RandomRange(INT_MIN, INT_MAX), INT_MIN) << "a span of 2^32 wraps to 0";
    EXPECT_EQ(GetEngineContext().mRandomSeed, seed) << "no number drawn";

    std::set<int> seen;
    for (int i = 0; i < 500; ++i)
    {
        // Bounds given high first are swapped, and 500 draws must hit all seven values from 3 to
        // 9.
        int value = RandomRange(9, 3);
        ASSERT_GE(value, 3);
        ASSERT_LE(value, 9);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 7u) << "every value of the swapped range turns up";

    GetEngineContext().mRandomSeed = 0;
    // Seed 0 draws 38 first; the span is 21, so the result is -10 + 38 % 21 = -10 + 17 = 7.
    EXPECT_EQ(RandomRange(-10, 10), -10 + 38 % 21);
    for (int i = 0; i < 200; ++i)
    {
        int value = RandomRange(1, 255);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 255);
    }
}

TEST(System, TimersAdvance)
{
    _qword frequency = PerformanceCounterFrequency();
    ASSERT_GT(frequency, 0u);
    _dword tick = GetTickMs();
    _qword start = ReadPerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    _qword end = ReadPerformanceCounter();
    _dword elapsedTicks = GetTickMs() - tick;
    // The tick timer may be coarse, so only 40 ms of the 60 ms sleep are required of it and 50 ms
    // of the counter; 5000 leaves room for a loaded machine.
    EXPECT_GE(elapsedTicks, 40u);
    EXPECT_LT(elapsedTicks, 5000u);
    double elapsed = ElapsedMs(start, end);
    EXPECT_GE(elapsed, 50.0);
    EXPECT_LT(elapsed, 5000.0);

    // With an explicit frequency, 3000 counts at 1000 per second are 3000 ms; a zero frequency
    // yields 0 instead of a division, and an end before the start gives a negative span.
    EXPECT_DOUBLE_EQ(ElapsedMs(100, 100 + 3000, 1000), 3000.0);
    EXPECT_DOUBLE_EQ(ElapsedMs(0, 500, 0), 0.0) << "no counter frequency";
    EXPECT_DOUBLE_EQ(ElapsedMs(500, 0, 1000), -500.0);
}

TEST(System, TickGuardFollowsAnHonestTimer)
{
    TickGuard guard;
    _dword timer = 0xFFFFF000u; // wraps during the run
    _qword reference = 5000000;
    // The first call passes the timer through unchanged.
    EXPECT_EQ(guard.Next(timer, reference), timer);
    // Jitter of a coarse timer (16 ms steps against exact milliseconds) and a
    // long pause are fine.
    for (int i = 0; i < 3000; ++i)
    {
        // Over 3000 steps the timer gains 1500 * 16 = 24000 ms and the reference 3000 * 8 = 24000
        // ms, so the two agree on average though not step by step.
        timer += (i % 2 == 0) ? 16 : 0;
        reference += 8;
        ASSERT_EQ(guard.Next(timer, reference), timer) << i;
    }
    // A pause of an hour on both clocks keeps the timer trusted.
    timer += 3600000;
    reference += 3600000;
    EXPECT_EQ(guard.Next(timer, reference), timer);
    EXPECT_TRUE(guard.IsTimerTrusted());
}

TEST(System, TickGuardDropsASpedUpTimer)
{
    // Each case runs the timer at the wrong rate against the reference, or adds a one-minute leap
    // at step 100, and must leave the guard distrusting it.
    struct Case
    {
        const char* name;
        _dword timerStep;
        _qword referenceStep;
    } cases[] = {
        {"twice as fast", 20, 10},
        {"half as fast", 5, 10},
        {"jumps ahead", 0, 10},
    };
    for (const Case& c : cases)
    {
        TickGuard guard;
        _dword timer = 1000;
        _qword reference = 1000;
        guard.Next(timer, reference);
        _dword result = 0;
        for (int i = 0; i < 200; ++i)
        {
            timer += c.timerStep;
            if (i == 100 && c.timerStep == 0)
                timer += 60000; // a single leap of a minute
            reference += c.referenceStep;
            result = guard.Next(timer, reference);
        }
        EXPECT_FALSE(guard.IsTimerTrusted()) << c.name;
        // From the moment of detection the result moves with the reference.
        _dword before = result;
        // The timer moves by a different amount than the reference's 250 ms, for example 20007 ms
        // in the twice-as-fast case, and only the reference step may show in the result.
        timer += 1000 * c.timerStep + 7;
        reference += 250;
        EXPECT_EQ(guard.Next(timer, reference) - before, 250u) << c.name;
    }
}

TEST(System, StartProcessRefusesWhatItCannotStart)
{
    Testing::TempFolder folder;
    // An empty command, a blank command and a missing program are refused; the last also passes an
    // empty working folder.
    EXPECT_FALSE(StartProcess(u"", folder.Path().Text()));
    EXPECT_FALSE(StartProcess(u"   ", folder.Path().Text()));
    EXPECT_FALSE(StartProcess(u"nimbo-no-such-program-4711", u""));
    // A command line that does not fit is refused, never cut short.
    WideString longLine(u"nimbo-no-such-program");
    while (longLine.Length() < 1100)
        longLine.Append(u" argument");
    EXPECT_FALSE(StartProcess(longLine.Text(), u""));
}

} // namespace
} // namespace Nimbo

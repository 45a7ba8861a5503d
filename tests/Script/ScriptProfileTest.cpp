/*
 * Tests the Lua script manager's profiling. The fixture turns profiling on after the base fixture
 * has built the manager and registered TestButton, and it adds a native `slow` function. Each test
 * runs script and then checks the debug log through Trace(), along with the manager's
 * profile-stack and call depths. The tests cover cost-threshold warnings, the two DumpProfile
 * orderings with their 100-row cut and reset, and timing of errors, property accessors and
 * constructors. They also cover per-line allocation counting, including while a custom allocator
 * moves the Lua stack.
 */
#include <lua.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Sleeps at least 5 ms, so a call to it always costs more than the 1 ms threshold used below.
int Slow(IScriptManager& manager, ScriptObject*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return manager.ReturnInt(1);
}

// Native object behind the `Meter` class that is registered in the property tests. It binds itself
// under that name when constructed, and mValue backs the script property `value`.
class Meter : public ScriptObject
{
public:
    explicit Meter(IScriptManager& manager)
    {
        manager.BindObject("Meter", this, false);
    }
    int mValue = 0;
};

ScriptObject* MakeMeter(IScriptManager& manager)
{
    return new Meter(manager);
}

int GetMeter(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnInt(static_cast<Meter*>(self)->mValue);
}

// Setter for `value`. The argument is stored before its sign is checked, so a negative value stays
// in mValue even though RaiseError reports "negative".
int SetMeter(IScriptManager& manager, ScriptObject* self)
{
    static_cast<Meter*>(self)->mValue = manager.GetArgInt(0);
    if (static_cast<Meter*>(self)->mValue < 0)
        manager.RaiseError(u"negative");
    return kNoScriptResult;
}

// Counts matches by restarting the search one character after each hit, so overlapping matches
// count. For example, "aa" in "aaa" is found at 0 and 1, giving 2.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

class ScriptProfileTest : public ScriptTest
{
protected:
    // Profiling starts only after the base SetUp, so TestButton is registered without profiling
    // while `slow` is registered with it. The log is cleared so that registration output does not
    // reach the assertions.
    void SetUp() override
    {
        ScriptTest::SetUp();
        mManager->EnableProfiling(true);
        mManager->RegisterFunction("slow", AsTarget(&Slow), &FunctionThunk, false);
        mLog.Clear();
    }
    // Profiling is turned off before the base TearDown deletes the manager.
    void TearDown() override
    {
        mManager->EnableProfiling(false);
        ScriptTest::TearDown();
    }
};

TEST_F(ScriptProfileTest, CostWarningsFollowTheThreshold)
{
    // The default threshold is -1, and with it even the 5 ms call logs no warning.
    EXPECT_EQ(mManager->GetCostThreshold(), -1);
    Run(u"slow()");
    EXPECT_EQ(Trace().find("Cost too much time"), std::string::npos);

    // With 1 ms, the call to slow takes at least 5 ms, so the warning header and a [C] row for
    // slow must both appear.
    mManager->SetCostThreshold(1);
    Run(u"slow()");
    std::string log = Trace();
    EXPECT_NE(log.find("[LS] Cost too much time, threshold is 1 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("  [C], slow, (), cost "), std::string::npos) << log;
    EXPECT_EQ(mManager->ProfileStackDepth(), 0);
}

TEST_F(ScriptProfileTest, DumpListsHundredRowsPerOrderingThenResets)
{
    // Each iteration loads and calls a chunk named chunk1 to chunk150, so more than 100 distinct
    // Lua functions are profiled.
    Run(u"for i = 1, 150 do local f = loadstring('return ' .. i, 'chunk' .. i) f() end");
    // Clearing right before the dump makes the counts below see only dump output.
    mLog.Clear();
    mManager->DumpProfile();
    std::string log = Trace();
    EXPECT_NE(log.find("[LS] Dump lua profile Begin"), std::string::npos);
    EXPECT_NE(log.find("[LS] Order by total call cost (ms)"), std::string::npos);
    EXPECT_NE(log.find("[LS] Order by avg call cost (ms)"), std::string::npos);
    EXPECT_NE(log.find("[LS] Dump lua profile finished"), std::string::npos);
    // 150 chunks plus the main chunk and the loop's loader calls are Lua
    // functions; named ones are listed, at most 100 per ordering.
    EXPECT_LE(CountOf(log, ", total call cost "), 100);
    // There are two orderings with at most 100 rows each, so there are at most 200 "called" rows.
    EXPECT_LE(CountOf(log, "), called "), 200);

    // The first dump resets the counters, so a second dump lists no rows.
    mLog.Clear();
    mManager->DumpProfile();
    EXPECT_EQ(CountOf(Trace(), "called "), 0);
}

// Declares and calls 150 distinct named local functions, one per line.
TEST_F(ScriptProfileTest, ManyNamedFunctionsAreCutAtHundred)
{
    std::u16string code;
    for (int i = 0; i < 150; ++i)
    {
        std::string name = "f" + std::to_string(i);
        std::string line = "local function " + name + "() end " + name + "()\n";
        // Appends the ASCII line char by char into the UTF-16 string, which widens each byte.
        code.append(line.begin(), line.end());
    }
    Run(code.c_str());
    mLog.Clear();
    mManager->DumpProfile();
    std::string log = Trace();
    // 150 functions less the 100 listed leaves 50, and the "50 more ..." line appears once per
    // ordering.
    EXPECT_EQ(CountOf(log, "  50 more ..."), 2) << log.substr(0, 2000);
    EXPECT_EQ(CountOf(log, ", total call cost "), 100);
}

// An error raised two Lua frames deep, and a native method failing under pcall, must both unwind
// every profiled frame without tripping an assertion.
TEST_F(ScriptProfileTest, ErrorInsideProfiledCallKeepsStackBalanced)
{
    Run(u"local function deep() error('x') end local function mid() deep() end mid()");
    EXPECT_FALSE(mManager->GetLastError().IsEmpty());
    EXPECT_EQ(mManager->ProfileStackDepth(), 0);
    Run(u"local b = TestButton.new() pcall(b.fail, b, 'y')");
    EXPECT_EQ(mManager->ProfileStackDepth(), 0);
    EXPECT_EQ(Trace().find("Assertion Failed"), std::string::npos) << Trace();
}

TEST_F(ScriptProfileTest, PropertyAccessorsAreTimedUnderTheirNames)
{
    {
        // Meter is registered after SetUp enabled profiling, so its accessors are timed under
        // their names.
        ScriptClassBuilder meter(*mManager, "Meter", 41, &MakeMeter);
        meter.Property("value", &GetMeter, &SetMeter);
    }
    // The loop sets 1, 2 and 3 and reads each one back, so sum = 6. The pcall makes a fourth set
    // that raises, which gives 3 gets and 4 sets.
    EXPECT_DOUBLE_EQ(Run(u"local m, sum = Meter.new(), 0 for i = 1, 3 do m.value = i sum = sum + m.value end "
                         u"pcall(function() m.value = -1 end) return sum")
                         .AsDouble(),
                     6.0);
    EXPECT_EQ(mManager->ProfileStackDepth(), 0);
    // The manager's call depth must also be back to zero after the raised setter error.
    EXPECT_EQ(mManager->CallDepth(), 0);
    mLog.Clear();
    mManager->DumpProfile();
    std::string log = Trace();
    EXPECT_NE(log.find("  [C], Meter.value(get), (), called 3 time(s)"), std::string::npos) << log;
    // The setter that raised its error is timed too.
    EXPECT_NE(log.find("  [C], Meter.value(set), (), called 4 time(s)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion Failed"), std::string::npos) << log;
}

// Meter is registered with profiling on, while TestButton was registered in the base SetUp before
// it was turned on.
TEST_F(ScriptProfileTest, ConstructorCallsAreTimedUnderTheClassName)
{
    {
        ScriptClassBuilder meter(*mManager, "Meter", 41, &MakeMeter);
        meter.Property("value", &GetMeter, &SetMeter);
    }
    Run(u"Meter.new() Meter.new() TestButton.new()");
    EXPECT_EQ(mManager->ProfileStackDepth(), 0);
    mLog.Clear();
    mManager->DumpProfile();
    std::string log = Trace();
    // The two Meter.new calls are counted under the class name.
    EXPECT_NE(log.find("  [C], Meter.new, (), called 2 time(s)"), std::string::npos) << log;
    // A class registered before profiling was switched on is timed under
    // its constructor's address.
    EXPECT_NE(log.find("  [C], native 0x"), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion Failed"), std::string::npos) << log;
}

TEST_F(ScriptProfileTest, AllocationsAreCountedPerScriptLine)
{
    mManager->TrackAllocations(1);
    mManager->RunString(u"local t = {}\nfor i = 1, 200 do t[i] = { i } end", u"@alloc.lua", kScriptDiscardResult);
    // The log is cleared before TrackAllocations(0), because turning counting off is what writes
    // the Begin/End dump checked below.
    mLog.Clear();
    mManager->TrackAllocations(0);
    std::string log = Trace();
    EXPECT_NE(log.find("[LS] Dump Lua Alloc Begin"), std::string::npos);
    EXPECT_NE(log.find("alloc.lua:2:"), std::string::npos) << log;
    EXPECT_NE(log.find("[LS] Dump Lua Alloc End"), std::string::npos);
    mLog.Clear();
    // A second off call after the dump lists no alloc.lua entries.
    mManager->TrackAllocations(0);
    EXPECT_EQ(Trace().find("alloc.lua"), std::string::npos);
}

namespace
{

// An allocator that never grows or shrinks a block in place: every
// reallocation moves the block and fills the old one with a pattern before
// freeing it, so anything still reading the old block reads garbage.
struct MovingAllocator
{
    // mOriginal and mData are the state's previous allocator and its data. Every real allocation
    // and free goes through them.
    lua_Alloc mOriginal = nullptr;
    void* mData = nullptr;
    // Counts reallocations that moved a block, which the test uses to prove the stack really
    // moved.
    int mMoves = 0;

    static void* Allocate(void* userData, void* pointer, size_t oldSize, size_t newSize)
    {
        auto* self = static_cast<MovingAllocator*>(userData);
        // New allocations and frees are passed through unchanged. Only resizes of an existing
        // block are turned into moves.
        if (pointer == nullptr || newSize == 0)
            return self->mOriginal(self->mData, pointer, oldSize, newSize);
        void* moved = self->mOriginal(self->mData, nullptr, 0, newSize);
        // On failure it returns null with the old block left intact, as lua_Alloc requires.
        if (moved == nullptr)
            return nullptr;
        // Copies the smaller of the two sizes. Growing 64 to 128 bytes copies 64, and shrinking
        // 128 to 64 copies 64.
        std::memcpy(moved, pointer, oldSize < newSize ? oldSize : newSize);
        // The old block is overwritten before it is freed, so reads through a stale pointer see
        // the fill rather than the old data.
        std::memset(pointer, 0xCD, oldSize);
        self->mOriginal(self->mData, pointer, oldSize, 0);
        ++self->mMoves;
        return moved;
    }
};

} // namespace

// Counting reads the script position from the state's stack; deep recursion
// makes the engine reallocate (move) that stack while it is counted.
TEST_F(ScriptProfileTest, AllocationCountingSurvivesAMovingStack)
{
    // Installs the moving allocator on the manager's state, keeping the original so that it can be
    // restored.
    lua_State* state = mManager->GetLuaState();
    MovingAllocator allocator;
    allocator.mOriginal = lua_getallocf(state, &allocator.mData);
    lua_setallocf(state, &MovingAllocator::Allocate, &allocator);
    mManager->TrackAllocations(1);
    // down(3000) adds 1 per level and returns 3000, and the recursion grows the Lua stack many
    // times while counting is on.
    Variable depth = mManager->RunString(u"local function down(n)\n"
                                         u"  if n == 0 then return 0 end\n"
                                         u"  return 1 + down(n - 1)\n"
                                         u"end\n"
                                         u"return down(3000)",
                                         u"@deep.lua", kScriptConvertResult);
    mLog.Clear();
    mManager->TrackAllocations(0);
    // The original allocator is restored before the assertions. Blocks handed out by the moving
    // allocator came from that same allocator, so later frees stay consistent.
    lua_setallocf(state, allocator.mOriginal, allocator.mData);
    EXPECT_DOUBLE_EQ(depth.AsDouble(), 3000.0) << ToUtf8(mManager->GetLastError().Text());
    // At least one move must have happened, or the test would not have exercised a moved stack.
    EXPECT_GT(allocator.mMoves, 0);
    std::string log = Trace();
    EXPECT_NE(log.find("deep.lua:"), std::string::npos) << log;
}

// Per-function timing, cost warnings and allocation counting.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"

namespace Nimbo
{

namespace
{

// Only one manager exists; the script hook has no user pointer.
LuaScriptManager* sProfilingManager = _null;

// Caps each ordering of the dump at this many rows; the rest are only counted in a trailing "N
// more" line.
constexpr int kDumpRows = 100;

// Ticks are the nanoseconds given by Now, so 2,500,000 ticks read as 2.5 ms.
double TicksToMs(std::int64_t ticks)
{
    return static_cast<double>(ticks) / 1.0e6;
}

} // namespace

// Wraps one state's allocator: the original function and its user data are kept so that
// uninstalling can restore them, and mState is the state asked for the running script position.
struct AllocationHookState
{
    lua_Alloc mOriginal = _null;
    void* mOriginalData = _null;
    LuaScriptManager* mManager = _null;
    lua_State* mState = _null;
};

// Nanoseconds of the monotonic high-resolution clock.
std::int64_t LuaScriptManager::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The hook goes on mLuaState alone, for call and return events with no count hook; the static
// pointer is how ProfileHook finds this manager, since the hook gets no user pointer.
void LuaScriptManager::EnableProfiling(bool enable)
{
    mProfiling = enable ? 1 : 0;
    sProfilingManager = enable ? this : _null;
    if (enable)
        lua_sethook(mLuaState, ProfileHook, LUA_MASKCALL | LUA_MASKRET, 0);
    else
        lua_sethook(mLuaState, _null, 0, 0);
}

bool LuaScriptManager::IsProfiling()
{
    return mProfiling != 0;
}

void LuaScriptManager::SetCostThreshold(int milliseconds)
{
    mCostThreshold = milliseconds;
}

int LuaScriptManager::GetCostThreshold()
{
    return mCostThreshold;
}

// Gives a native target its timing record once: a null target or one already recorded is ignored,
// so the first name given to a target stays. Native records have no source, so their line stays
// -1.
void LuaScriptManager::MakeNativeRecord(const WideString& name, const void* target)
{
    if (target == _null || mProfileRecords.Find(target) != _null)
        return;
    auto* record = new ScriptProfileRecord();
    record->mName = name;
    record->mKey = target;
    record->mCFunc = 1;
    record->mLine = -1;
    mProfileRecords.Insert(target, record);
}

// Opens timing for a native target; the matching ProfileLeave closes it through LeaveRecord, so
// the two must pair up on mProfStack.
void LuaScriptManager::ProfileEnter(const void* target)
{
    if (!mProfiling || target == _null)
        return;
    ScriptProfileRecord** found = mProfileRecords.Find(target);
    if (found == _null)
    {
        // Registered before profiling was switched on: time it under its
        // address so the call still shows and the stack stays balanced.
        MakeNativeRecord(StringFormatter::FormatString(u"native 0x%p", target), target);
        found = mProfileRecords.Find(target);
    }
    ScriptProfileRecord* record = found != _null ? *found : _null;
    // If no native record could be found or made, nothing is pushed, so the matching leave finds
    // no record of its own to close.
    if (!NIMBO_ASSERT_TEXT(record != _null && record->mCFunc, u"p != _null && p->mCFunc"))
        return;
    record->mStart = Now();
    mProfStack.Push(record);
    // Marks the innermost call frame as timed under this target.
    if (mCallFrames.Length() > 0)
        mCallFrames.Top().mProfiled = target;
}

void LuaScriptManager::ProfileLeave()
{
    if (mProfiling)
        LeaveRecord(true);
}

// Closes the record on top of mProfStack only when its kind matches the caller's (native or Lua);
// on a mismatch the stack is left untouched.
void LuaScriptManager::LeaveRecord(bool cfunc)
{
    if (!NIMBO_ASSERT_TEXT(mProfStack.Length() > 0, u"mProfStack.Length( ) > 0"))
        return;
    ScriptProfileRecord* record = mProfStack.Top();
    if (!NIMBO_ASSERT_TEXT(record != _null && record->mCFunc == (cfunc ? 1 : 0), u"p !=_null && p->mCFunc == cfunc"))
        return;
    mProfStack.Pop();
    CloseRecord(record);
}

// Adds one call and its elapsed time to the record, then warns when the call ran past the cost
// threshold.
void LuaScriptManager::CloseRecord(ScriptProfileRecord* record)
{
    std::int64_t elapsed = Now() - record->mStart;
    ++record->mCount;
    record->mTotal += elapsed;
    double ms = TicksToMs(elapsed);
    // A threshold below 1 (the default is -1) turns the warning off. With a threshold of 5, a call
    // of 7.2 ms is traced and one of 5.0 ms is not.
    if (mCostThreshold >= 1 && ms > mCostThreshold)
    {
        const _char* kind = record->mCFunc ? u"C" : u"Lua";
        Trace(u"[LS] Cost too much time, threshold is %ld ms", static_cast<long>(mCostThreshold));
        Trace(u"");
        if (!record->mSource.IsEmpty())
            Trace(u"  [%ls], %ls, (%ls:%d), cost %3.2f ms", kind, record->mName.Text(), record->mSource.Text(),
                  record->mLine, ms);
        else
            Trace(u"  [%ls], %ls, (%ls), cost %3.2f ms", kind, record->mName.Text(), record->mCFunc ? u"" : u"Unknown",
                  ms);
        Trace(u"");
    }
}

// Times Lua functions only: native functions are skipped because their thunks time themselves
// through ProfileEnter and ProfileLeave. Each Lua function is keyed by the address of its function
// value.
void LuaScriptManager::ProfileHook(lua_State* state, lua_Debug* debug)
{
    LuaScriptManager* manager = sProfilingManager;
    if (manager == _null || !manager->mProfiling)
        return;
    if (debug->event != LUA_HOOKCALL && debug->event != LUA_HOOKRET)
        return;
    // The "f" request pushes the running function, which is popped again once its kind and address
    // are read.
    if (!lua_getinfo(state, "f", debug)) // f
        return;
    bool native = lua_iscfunction(state, -1) != 0;
    const void* key = lua_topointer(state, -1);
    lua_pop(state, 1);
    if (native)
        return; // thunks time themselves
    // A return closes a record only when the top of the stack is a Lua record, so a native record
    // opened in between is never closed by a Lua return.
    if (debug->event == LUA_HOOKRET)
    {
        // A return whose call was not seen (profiling switched on inside it)
        // finds the marker or a native record: nothing to close.
        if (manager->mProfStack.Length() > 0 && manager->mProfStack.Top() != _null &&
            !manager->mProfStack.Top()->mCFunc)
            manager->LeaveRecord(false);
        return;
    }
    ScriptProfileRecord** found = manager->mProfileRecords.Find(key);
    ScriptProfileRecord* record;
    if (found != _null)
    {
        record = *found;
    }
    else
    {
        record = new ScriptProfileRecord();
        record->mKey = key;
        record->mCFunc = 0;
        // A new record takes the function's name, source and first line from "nS" once; later
        // calls reuse them.
        if (lua_getinfo(state, "nS", debug))
        {
            if (debug->name != _null)
                record->mName = Utf8ToWideString(debug->name, std::strlen(debug->name));
            if (debug->source != _null)
            {
                // The chunk name of a string chunk is its whole text: keep a
                // readable head of it.
                std::size_t length = std::min<std::size_t>(std::strlen(debug->source), 256);
                record->mSource = Utf8ToWideString(debug->source, length);
            }
            record->mLine = debug->linedefined;
        }
        manager->mProfileRecords.Insert(key, record);
    }
    record->mStart = Now();
    manager->mProfStack.Push(record);
}

// Lists each named record that was called since the last dump, then zeroes its count and total, so
// every dump covers only the time since the one before. Records without a name are never listed
// and keep their totals.
void LuaScriptManager::DumpProfile()
{
    if (!mProfiling)
        return;
    std::vector<ScriptProfileRecord> listed;
    for (auto& entry : mProfileRecords)
    {
        ScriptProfileRecord* record = entry.mValue;
        if (record->mName.IsEmpty() || record->mCount <= 0)
            continue;
        listed.push_back(*record);
        record->mCount = 0;
        record->mTotal = 0;
    }
    // Every listed record has mCount > 0, so the average never divides by zero.
    auto average = [](const ScriptProfileRecord& r) { return TicksToMs(r.mTotal) / r.mCount; };
    // Both orderings point into listed, which is not changed after this, so the pointers stay
    // valid.
    std::vector<const ScriptProfileRecord*> byTotal, byAverage;
    for (const ScriptProfileRecord& record : listed)
    {
        byTotal.push_back(&record);
        byAverage.push_back(&record);
    }
    // The sorts run in descending order; stable sorting keeps ties in the order the hash gave
    // them.
    std::stable_sort(byTotal.begin(), byTotal.end(),
                     [](const ScriptProfileRecord* a, const ScriptProfileRecord* b) { return a->mTotal > b->mTotal; });
    std::stable_sort(
        byAverage.begin(), byAverage.end(),
        [&](const ScriptProfileRecord* a, const ScriptProfileRecord* b) { return average(*a) > average(*b); });

    Trace(u"[LS] Dump lua profile Begin");
    Trace(u"");
    Trace(u"[LS] Order by total call cost (ms)");
    int rows = 0;
    for (const ScriptProfileRecord* r : byTotal)
    {
        // The post-increment lets rows 0 to 99 through, so exactly kDumpRows rows are printed.
        if (rows++ >= kDumpRows)
            break;
        const _char* kind = r->mCFunc ? u"C" : u"Lua";
        if (!r->mSource.IsEmpty())
            Trace(u"  [%ls], %ls, (%ls:%d), called %d time(s), total call cost %3.2f ms, avg %3.2f ms", kind,
                  r->mName.Text(), r->mSource.Text(), r->mLine, r->mCount, TicksToMs(r->mTotal), average(*r));
        else
            Trace(u"  [%ls], %ls, (%ls), called %d time(s), total call cost %3.2f ms, avg %3.2f ms", kind,
                  r->mName.Text(), r->mCFunc ? u"" : u"Unknown", r->mCount, TicksToMs(r->mTotal), average(*r));
    }
    // With 130 listed records this prints "30 more ...".
    if (static_cast<int>(byTotal.size()) > kDumpRows)
        Trace(u"  %d more ...", static_cast<int>(byTotal.size()) - kDumpRows);
    Trace(u"");
    Trace(u"[LS] Order by avg call cost (ms)");
    rows = 0;
    for (const ScriptProfileRecord* r : byAverage)
    {
        if (rows++ >= kDumpRows)
            break;
        const _char* kind = r->mCFunc ? u"C" : u"Lua";
        if (!r->mSource.IsEmpty())
            Trace(u"  [%ls], %ls, (%ls:%d), called %d time(s), avg call cost %3.2f ms", kind, r->mName.Text(),
                  r->mSource.Text(), r->mLine, r->mCount, average(*r));
        else
            Trace(u"  [%ls], %ls, (Unknown), called %d time(s), avg call cost %3.2f ms", kind, r->mName.Text(),
                  r->mCount, average(*r));
    }
    if (static_cast<int>(byAverage.size()) > kDumpRows)
        Trace(u"  %d more ...", static_cast<int>(byAverage.size()) - kDumpRows);
    Trace(u"");
    Trace(u"[LS] Dump lua profile finished");
}

// ---------------------------------------------------------------------------
// Allocation counting. Stock LuaJIT reports no source position to its
// allocator, so the hook wraps each state's allocator and asks the state
// itself where the running script is.

namespace
{

// The counting key of the running script position ("chunk:line:function"),
// or false when no script function runs.
bool ScriptPosition(lua_State* state, WideString& key)
{
    // Level 0 is the running function; with no such level, or no info for it, no position exists.
    // A leading '@' (a file chunk name) is dropped and the source is cut to 256 bytes, giving keys
    // such as "main.lua:12:update".
    lua_Debug debug;
    if (!lua_getstack(state, 0, &debug) || !lua_getinfo(state, "nlS", &debug))
        return false;
    const char* source = debug.source != _null ? debug.source : "";
    if (source[0] == '@')
        ++source;
    std::size_t sourceLength = std::min<std::size_t>(std::strlen(source), 256);
    key = StringFormatter::FormatString(
        u"%ls:%d:%ls", Utf8ToWideString(source, sourceLength).Text(), debug.currentline,
        debug.name != _null ? Utf8ToWideString(debug.name, std::strlen(debug.name)).Text() : u"");
    return true;
}

} // namespace

// The net size change of one allocator call is counted under the script position it came from.
// oldSize counts only for an existing block: growing 64 to 96 bytes gives +32, a free of 64 gives
// -64, and a fresh 40-byte block gives +40.
void* LuaScriptManager::AllocationHook(void* userData, void* pointer, std::size_t oldSize, std::size_t newSize)
{
    auto* hook = static_cast<AllocationHookState*>(userData);
    LuaScriptManager* manager = hook->mManager;
    std::int64_t change =
        static_cast<std::int64_t>(newSize) - (pointer != _null ? static_cast<std::int64_t>(oldSize) : 0);
    // The position is read from the state's own stack, and the block being
    // moved or freed may be that stack: the state is consistent only before
    // the allocator runs (afterwards it still points into the old block
    // until the engine has rebased it).
    WideString key;
    bool located = false;
    // The flag keeps an allocation made during the position lookup from looking up the position
    // again; calls with no size change are not located at all.
    if (change != 0 && manager->mTrackingAllocations && !manager->mInAllocationHook)
    {
        manager->mInAllocationHook = 1;
        located = ScriptPosition(hook->mState, key);
        manager->mInAllocationHook = 0;
    }
    void* result = hook->mOriginal(hook->mOriginalData, pointer, oldSize, newSize);
    // A failed allocation (null result for a nonzero size) is not counted, but frees, which also
    // return null, are.
    if (!located || (result == _null && newSize != 0))
        return result;
    AllocationRecord* record = manager->mAllocations.Find(key);
    if (record != _null)
    {
        ++record->mCount;
        record->mTotal += change;
    }
    else
    {
        AllocationRecord fresh;
        fresh.mCount = 1;
        fresh.mTotal = change;
        manager->mAllocations.Insert(key, fresh);
    }
    return result;
}

// Installing wraps the allocator of each state in mStates; uninstalling puts back each original
// allocator with its data and frees the wrapper.
void LuaScriptManager::InstallAllocationHook(bool install)
{
    if (install)
    {
        for (const StateRecord& record : mStates)
        {
            auto* hook = new AllocationHookState();
            hook->mOriginal = lua_getallocf(record.mState, &hook->mOriginalData);
            hook->mManager = this;
            hook->mState = record.mState;
            lua_setallocf(record.mState, AllocationHook, hook);
            mAllocationHooks.Add(hook);
        }
        return;
    }
    for (AllocationHookState* hook : mAllocationHooks)
    {
        lua_setallocf(hook->mState, hook->mOriginal, hook->mOriginalData);
        delete hook;
    }
    mAllocationHooks.Clear();
}

// A positive count starts tracking; the hooks are installed only when tracking was off, so
// repeated starts never wrap an allocator twice. Any other count stops tracking, dumps the totals
// and clears them.
void LuaScriptManager::TrackAllocations(int count)
{
    if (count > 0)
    {
        if (!mTrackingAllocations)
            InstallAllocationHook(true);
        mTrackingAllocations = 1;
        return;
    }
    if (mTrackingAllocations)
        InstallAllocationHook(false);
    mTrackingAllocations = 0;

    struct Row
    {
        const WideString* mKey;
        AllocationRecord mRecord;
    };
    std::vector<Row> rows;
    for (auto& entry : mAllocations)
        rows.push_back({&entry.mKey, entry.mValue});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.mRecord.mTotal > b.mRecord.mTotal; });
    Trace(u"[LS] Dump Lua Alloc Begin");
    Trace(u"[LS] Order by total alloc size (byte)");
    for (const Row& row : rows)
    {
        int total = static_cast<int>(row.mRecord.mTotal);
        int count = row.mRecord.mCount;
        // Columns are key, net bytes, calls and average bytes per call, using integer division:
        // 100 bytes over 3 calls gives 33.
        Trace(u"%ls\t\t%d\t%d\t%d", row.mKey->Text(), total, count, count != 0 ? total / count : 0);
    }
    Trace(u"[LS] Dump Lua Alloc End");
    // Clearing makes the next tracking session start from empty totals.
    mAllocations.Clear();
}

} // namespace Nimbo

// The LuaJIT script manager, the only implementation of IScriptManager.
//
// Per Lua state the registry holds: the objects table (native object ->
// its table, weak values), the pinned table (the same, strong), the class
// base metatable, and one metatable per registered class. Stock LuaJIT has
// no per-table native payload, hidden lookup slot or weak-entry hook, so:
//   - every object table gets its own small metatable that carries the
//     class metatable, an optional peer table and an anchor userdata
//     {tag, object}; the anchor is the payload, and its __gc is the release
//     hook (it dies together with the table);
//   - that metatable's __index / __newindex are closures whose upvalues are
//     M, the anchor and the peer, so the hidden-slot lookups (peer, then M)
//     and the property dispatch need no registry or metatable lookups;
//     property accessors are found through a native mirror of M's accessor
//     keys (ScriptClassInfo), and MethodThunk accessors run inside the
//     dispatch function without a nested Lua call;
//   - class tables find their members table through a registry side table;
//   - a native reference keeps the table alive with a registry reference.
// Scripts see none of this: getmetatable on an object gives its class table.
#pragma once

#include <chrono>
#include <cstddef>

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Queue.h"
#include "Common/Stack.h"
#include "Script/IScriptManager.h"
#include "Script/LuaConfigBuffer.h"

struct lua_Debug;

namespace Nimbo
{

class ScriptClassInfo;

struct ScriptBinding
{
    class LuaScriptManager* mManager = _null;
    lua_State* mState = _null;
    struct ScriptAnchor* mAnchor = _null;
    // The accessors of the object's class.
    ScriptClassInfo* mClass = _null;
    // Identity of the object's table (lua_topointer), to recognise it on
    // the stack without a lookup.
    const void* mTable = _null;
    _byte mPinned = 1;
    _byte mHasPeer = 0;
    int mNativeReferences = 0;
    // Registry reference that keeps the table alive while native references
    // exist.
    int mNativeAnchorRef = 0;
    Queue<int> mRetainedRefs;
};

struct ScriptProfileRecord
{
    WideString mName;
    const void* mKey = _null;
    _byte mCFunc = 0;
    WideString mSource;
    int mLine = -1;
    int mCount = 0;
    std::int64_t mStart = 0;
    std::int64_t mTotal = 0;
};

class LuaScriptManager : public IScriptManager
{
public:
    LuaScriptManager();
    ~LuaScriptManager() override;
    LuaScriptManager(const LuaScriptManager&) = delete;
    LuaScriptManager& operator=(const LuaScriptManager&) = delete;

    void SetErrorCallback(ScriptErrorCallback callback) override;
    int CreateState(lua_State* existing) override;
    bool SwitchState(int index) override;
    int GetScriptKind() override;
    lua_State* GetLuaState() override;
    void Startup() override;
    void Shutdown() override;
    lua_State* GetCurrentState() override;

    int CompileString(const _char* code) override;
    int CompileBuffer(const ByteBuffer& buffer) override;
    int CompileFile(const _char* path) override;
    Variable RunString(const _char* code, const _char* chunkName, int resultMode) override;
    Variable RunBuffer(const ByteBuffer& buffer, int resultMode) override;
    Variable RunFile(const _char* path, int resultMode) override;

    void SetField(ScriptObject* owner, const char* name, const Variable& value) override;
    void SetFieldW(ScriptObject* owner, const _char* name, const Variable& value) override;
    Variable GetField(ScriptObject* owner, const char* name) override;
    Variable GetFieldW(ScriptObject* owner, const _char* name) override;

    void BeginClass(const char* className, ScriptThunk constructor) override;
    void EndClass() override;
    void RegisterFunction(const char* name, const void* target, ScriptThunk thunk, bool toClassTable) override;
    void RegisterProperty(const char* name, const void* getter, ScriptThunk getterThunk, const void* setter,
                          ScriptThunk setterThunk, int reserved) override;
    void RegisterReadOnlyProperty(const char* name, const void* getter, ScriptThunk getterThunk, int reserved) override;
    void RegisterValue(const char* name, const Variable& value, int reserved, bool toClassTable) override;
    void CreateGlobalObject(const char* globalName, const char* className) override;

    ScriptObject* BindObject(const char* className, ScriptObject* object, bool withPeer) override;
    void ReleaseBinding(ScriptObject* object) override;
    ScriptObject* AttachChild(ScriptObject* owner, ScriptObject* child) override;
    ScriptObject* PushRetainRef(ScriptObject* object) override;
    void DetachChild(ScriptObject* owner, ScriptObject* child) override;
    void PopRetainRef(ScriptObject* object) override;
    ScriptObject* AddNativeRef(ScriptObject* object) override;
    void ReleaseNativeRef(ScriptObject* object) override;

    ScriptObject* GetSelf(int reserved, bool keep) override;
    const void* BeginCall(lua_State* state, const void* direct) override;
    int ReservedOperation() override;

    int MakeFunctionRef(const void* target, ScriptThunk thunk) override;
    int StoreArgFunction(ScriptObject* object, int key, int index) override;
    int RefArgFunction(int index) override;
    void ClearObjectFunction(ScriptObject* object, int* key) override;
    void Unref(int* reference) override;
    int MoveRefToObject(ScriptObject* object, int key, int reference) override;

    int GetArgCount() override;
    bool GetArgBool(int index) override;
    _word GetArgWChar(int index) override;
    std::int8_t GetArgChar(int index) override;
    std::int16_t GetArgShort(int index) override;
    int GetArgInt(int index) override;
    std::int64_t GetArgInt64(int index) override;
    _byte GetArgUChar(int index) override;
    _word GetArgUShort(int index) override;
    _dword GetArgUInt(int index) override;
    _qword GetArgUInt64(int index) override;
    float GetArgFloat(int index) override;
    double GetArgDouble(int index) override;
    const _char* GetArgString(int index) override;
    ScriptObject* GetArgObject(int index) override;
    void GetArgVariable(int index, Variable& value) override;

    int ReturnVariable(const Variable& value) override;
    int ReturnSelf() override;
    int ReturnBool(bool value) override;
    int ReturnWChar(_word value) override;
    int ReturnChar(std::int8_t value) override;
    int ReturnShort(std::int16_t value) override;
    int ReturnInt(int value) override;
    int ReturnInt64(std::int64_t value) override;
    int ReturnUChar(_byte value) override;
    int ReturnUShort(_word value) override;
    int ReturnUInt(_dword value) override;
    int ReturnUInt64(_qword value) override;
    int ReturnFloat(float value) override;
    int ReturnDouble(double value) override;
    int ReturnString(const _char* value) override;
    int ReturnObject(ScriptObject* object) override;
    void RaiseError(const _char* text) override;

    Variable CallFunction(ScriptObject* owner, int referenceOrKey, const Variable* arguments, int count) override;
    Variable CallFunction1(ScriptObject* owner, int referenceOrKey, const Variable& argument) override;
    Variable CallFunction0(ScriptObject* owner, int referenceOrKey) override;

    void EnableProfiling(bool enable) override;
    void DumpProfile() override;
    void SetCostThreshold(int milliseconds) override;
    int GetCostThreshold() override;
    bool IsProfiling() override;
    void ProfileEnter(const void* target) override;
    void ProfileLeave() override;
    void TrackAllocations(int count) override;

    void NotifyError(const _char* text) override;
    WideString GetLastError() override;
    int CollectGarbage() override;
    bool SaveConfig(const LuaConfigTree* tree, const _char* name, const _char* path) override;

    // For tests and diagnostics.
    int CallDepth() const
    {
        return mCallFrames.Length();
    }
    int ProfileStackDepth() const
    {
        return mProfStack.Length();
    }
    int StateCount() const
    {
        return mStates.Length();
    }
    int ConfigCount() const
    {
        return mConfigs.Length();
    }
    const LuaConfigTree* ConfigAt(int index) const
    {
        return index >= 0 && index < mConfigs.Length() ? mConfigs[index] : _null;
    }

    // Value conversions (also used by the binding's dispatch functions).
    void PushVariable(lua_State* state, const Variable& value, int depth = 0);
    // Reading follows shared tables once per reference, so a small graph of
    // shared tables can stand for a huge tree: a table met again on its own
    // path (a cycle) is left out there, and the whole reading is held to a
    // budget of values and bytes. Past the budget it gives false and `value`
    // is left as it came in (same name and preset type, no children).
    bool ReadValue(lua_State* state, int index, Variable& value);
    // The budget of one reading (values read, bytes of text and buffers).
    static constexpr std::size_t kDefaultConversionValues = 200000;
    static constexpr std::size_t kDefaultConversionBytes = std::size_t(256) << 20;
    void SetConversionBudget(std::size_t values, std::size_t bytes)
    {
        mConversionValues = values;
        mConversionBytes = bytes;
    }
    // The text form of a value: strings and numbers as Lua writes them,
    // __tostring for tables that have one, else "nil", "true", "table: 0x..".
    static WideString TextOf(lua_State* state, int index);

    static LuaScriptManager* FromState(lua_State* state);

    // For the binding's dispatch functions: runs the native target of a
    // MethodThunk accessor on `self` (the table at stack position 1) inside
    // the dispatch function's own frame, with the same call protocol as the
    // thunk but without a nested Lua call. Argument 0 is at stack position
    // argBase + 1. Returns the number of results pushed.
    int RunAccessor(lua_State* state, const void* target, ScriptObject* self, int argBase);
    // For the class-table store: gives every existing object of the class
    // whose metatable M is at `meta` the metamethod key -> value (stack
    // positions), as if M were its metatable.
    void ShareWithInstances(lua_State* state, int meta, int key, int value);

private:
    struct StateRecord
    {
        lua_State* mState = _null;
        int mObjectsRef = 0;
        int mPinnedRef = 0;
        int mClassBaseRef = 0;
        _byte mOwnsState = 0;
    };
    struct CallFrame
    {
        lua_State* mState = _null;
        ScriptObject* mSelf = _null;
        const void* mProfiled = _null;
        // Stack position just below argument 0.
        int mArgBase = 0;
    };
    struct StringResult
    {
        _char* mText = _null;
        int mDepth = 0;
        int mKind = 0;
    };
    struct AllocationRecord
    {
        std::int64_t mTotal = 0;
        int mCount = 0;
    };

    struct ReadContext;

    friend int ReleaseHook(lua_State*);

    // Chunks and calls.
    bool CompileUtf8(const char* code, std::size_t length, const char* chunkName);
    int ReferenceCompiled();
    bool ProtectedCall(int argumentCount);
    void CaptureError();
    void ReportFailure();
    Variable FinishRun(int resultMode);
    void LoadConfig(const ByteBuffer& buffer);

    // Conversions.
    void ReadNode(ReadContext& context, lua_State* state, int index, Variable& value, int depth);
    // Records a reading that ran past its budget as a script error of the
    // operation that asked for it (last error, error callback, log).
    void ReportOversizedValue();

    // Call frames.
    CallFrame* CurrentFrame();
    int ArgPosition(int index);
    // Pops the current frame (releasing its strings, closing its timing) and
    // gives its state and self; false without a frame.
    bool EndCall(lua_State** stateOut, ScriptObject** selfOut = _null);
    // Drops `object` from the open call frames: its calls then end as calls
    // without a self, so nothing touches the object after it is released.
    void ForgetCallSelf(ScriptObject* object);
    void DeliverRaisedError(lua_State* state);
    int PushUtf8Result(const _char* text);
    _char* TakeStringBuffer(int units, int* kind);

    // Binding.
    bool PushObjectTable(lua_State* state, ScriptObject* object);
    void Unpin(ScriptObject* object);
    void MakeNativeRecord(const WideString& name, const void* target);
    WideString ClassNameW() const;

    // Profiling.
    static void ProfileHook(lua_State* state, lua_Debug* debug);
    void LeaveRecord(bool cfunc);
    void CloseRecord(ScriptProfileRecord* record);
    static std::int64_t Now();
    void InstallAllocationHook(bool install);
    static void* AllocationHook(void* userData, void* pointer, std::size_t oldSize, std::size_t newSize);
    void CountAllocation(std::int64_t change);

    ScriptErrorCallback mErrorCallback = _null;
    Array<LuaConfigTree*> mConfigs;
    Array<StateRecord> mStates;
    lua_State* mLuaState = _null;
    _byte mProfiling = 0;
    int mCostThreshold = -1;
    Hash<const void*, ScriptProfileRecord*> mProfileRecords;
    Stack<ScriptProfileRecord*> mProfStack;
    Hash<WideString, AllocationRecord> mAllocations;
    Stack<CallFrame> mCallFrames;
    Array<StringResult> mStringResults;
    Queue<_char*> mStringPool;
    char* mScratch = _null;
    char* mClassName = _null;
    int mObjectsRef = 0;
    int mPinnedRef = 0;
    int mClassBaseRef = 0;
    _byte mPendingResult = 0;
    WideString mLastError;
    WideString mRaisedError;

    _byte mClosing = 0;
    _byte mTrackingAllocations = 0;
    _byte mInAllocationHook = 0;
    int mProtectedDepth = 0;
    Array<struct AllocationHookState*> mAllocationHooks;
    // One per registered class (all states); bindings point into them.
    Array<ScriptClassInfo*> mClassInfos;
    std::size_t mConversionValues = kDefaultConversionValues;
    std::size_t mConversionBytes = kDefaultConversionBytes;
};

} // namespace Nimbo

#include "Script/LuaScriptManager.h"

#include <cstring>
#include <string>

#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/ScriptFileSource.h"
#include "Script/LuaScriptInternal.h"

namespace Nimbo
{

namespace LuaKeys
{
const char kClassMeta = 0;
const char kClassInfo = 0;
const char kPayload = 0;
const char kPeer = 0;
const char kClassSlots = 0;
const char kManager = 0;
const char kGetter = 0;
const char kSetter = 0;
const char kText = 0;
const char kIndexBase = 0;
} // namespace LuaKeys

namespace
{

const char kAnchorMetatable[] = "Nimbo.ScriptAnchor";

// Error handler of every protected call: adds a traceback to text errors.
int TracebackHandler(lua_State* state)
{
    int type = lua_type(state, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return 1;
    lua_getfield(state, LUA_GLOBALSINDEX, "debug"); // msg debug
    if (!lua_istable(state, -1))
    {
        lua_pop(state, 1);
        return 1;
    }
    lua_getfield(state, -1, "traceback"); // msg debug traceback
    if (!lua_isfunction(state, -1))
    {
        lua_pop(state, 2);
        return 1;
    }
    lua_pushvalue(state, 1);
    lua_pushinteger(state, 2);
    lua_call(state, 2, 1); // msg debug text
    return 1;
}

// Normal (metamethod-aware) field read, run under lua_pcall so that an
// erroring __index cannot escape into native code.
int ProtectedGetField(lua_State* state)
{
    lua_gettable(state, 1); // table value
    return 1;
}

// load and loadstring for scripts: the base library's own (upvalue 1) with
// the mode argument fixed to text, so no script can build and run bytecode
// (string.dump output, possibly altered), which the engine never checks.
int TextOnlyLoad(lua_State* state)
{
    lua_settop(state, 4);        // chunk name mode env
    lua_pushliteral(state, "t"); // chunk name mode env "t"
    lua_replace(state, 3);       // chunk name "t" env
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1); // load chunk name "t" env
    lua_call(state, 4, LUA_MULTRET);
    return lua_gettop(state);
}

void RestrictLoadToText(lua_State* state, const char* name)
{
    lua_getfield(state, LUA_GLOBALSINDEX, name); // load?
    if (!lua_isfunction(state, -1))
    {
        lua_pop(state, 1);
        return;
    }
    lua_pushcclosure(state, TextOnlyLoad, 1);
    lua_setfield(state, LUA_GLOBALSINDEX, name);
}

void OpenLibrary(lua_State* state, lua_CFunction opener, const char* name)
{
    lua_pushcfunction(state, opener);
    lua_pushstring(state, name);
    lua_call(state, 1, 0);
}

} // namespace

WideString Utf8ToWideString(const char* text, std::size_t length)
{
    if (text == _null || length == 0)
        return WideString();
    if (length > static_cast<std::size_t>(0x3FFFFFFF))
        length = 0x3FFFFFFF;
    int count = 0;
    _char* wide = StringEncoding::Utf8ToWide(_null, 0, text, static_cast<int>(length), &count);
    if (wide == _null)
        return WideString();
    WideString result(wide, count);
    HeapRelease(wide);
    return result;
}

std::string WideToUtf8String(const _char* text, int count)
{
    if (text == _null)
        return std::string();
    if (count < 0)
        count = WideString::TextLength(text);
    if (count == 0)
        return std::string();
    int length = 0;
    char* narrow = StringEncoding::WideToUtf8(_null, 0, text, count, &length);
    if (narrow == _null)
        return std::string();
    std::string result(narrow, static_cast<std::size_t>(length));
    HeapRelease(narrow);
    return result;
}

LuaScriptManager::LuaScriptManager()
{
    CreateState(_null);
    SwitchState(0);
    GetEngineContext().mScriptManager = this;
}

LuaScriptManager::~LuaScriptManager()
{
    for (StringResult& result : mStringResults)
    {
        if (result.mKind == 1024)
            mStringPool.Push(result.mText);
        else
            HeapRelease(result.mText);
    }
    mStringResults.Clear();
    while (!mStringPool.IsEmpty())
        HeapRelease(mStringPool.Pop());
    HeapRelease(mScratch);
    mScratch = _null;
    if (mProfiling)
        DumpProfile();
    if (mTrackingAllocations)
        InstallAllocationHook(false);

    // Closing runs the release hook of every remaining object table: objects
    // that scripts owned are deleted, objects native code still holds
    // (pinned or with native references) are only unbound.
    mClosing = 1;
    for (StateRecord& record : mStates)
    {
        if (record.mOwnsState)
            lua_close(record.mState);
    }
    mStates.Clear();
    mLuaState = _null;
    for (LuaConfigTree* tree : mConfigs)
        delete tree;
    mConfigs.Clear();
    for (ScriptClassInfo* info : mClassInfos)
        delete info;
    mClassInfos.Clear();
    if (GetEngineContext().mScriptManager == this)
        GetEngineContext().mScriptManager = _null;
    delete[] mClassName;
    for (auto& entry : mProfileRecords)
        delete entry.mValue;
}

LuaScriptManager* LuaScriptManager::FromState(lua_State* state)
{
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kManager));
    lua_rawget(state, LUA_REGISTRYINDEX);
    auto* manager = static_cast<LuaScriptManager*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return manager;
}

void LuaScriptManager::SetErrorCallback(ScriptErrorCallback callback)
{
    mErrorCallback = callback;
}

int LuaScriptManager::CreateState(lua_State* existing)
{
    StateRecord record;
    lua_State* state = existing;
    if (state == _null)
    {
        state = luaL_newstate();
        if (state == _null)
        {
            Trace(u"[LS] Can't open new lua state");
            return -1;
        }
        // No package, io or os library: scripts get no require, files or
        // processes.
        OpenLibrary(state, luaopen_base, "");
        OpenLibrary(state, luaopen_table, LUA_TABLIBNAME);
        OpenLibrary(state, luaopen_string, LUA_STRLIBNAME);
        OpenLibrary(state, luaopen_math, LUA_MATHLIBNAME);
        OpenLibrary(state, luaopen_bit, LUA_BITLIBNAME);
        OpenLibrary(state, luaopen_debug, LUA_DBLIBNAME);
        OpenLibrary(state, luaopen_jit, LUA_JITLIBNAME);
        RestrictLoadToText(state, "load");
        RestrictLoadToText(state, "loadstring");
        // The base library's file readers would give scripts the files the
        // missing io library keeps from them.
        lua_pushnil(state);
        lua_setfield(state, LUA_GLOBALSINDEX, "dofile");
        lua_pushnil(state);
        lua_setfield(state, LUA_GLOBALSINDEX, "loadfile");
        // The launcher's scripts are short and event driven: interpreting is
        // enough and keeps hooks (profiling) exact.
        luaJIT_setmode(state, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        record.mOwnsState = 1;
    }
    record.mState = state;

    lua_pushlightuserdata(state, KeyOf(LuaKeys::kManager));
    lua_pushlightuserdata(state, this);
    lua_rawset(state, LUA_REGISTRYINDEX);

    // objects table: weak values, so an unreachable object table can go.
    lua_newtable(state);               // objects
    lua_createtable(state, 0, 1);      // objects mt
    lua_pushliteral(state, "v");       // objects mt "v"
    lua_setfield(state, -2, "__mode"); // objects mt
    lua_setmetatable(state, -2);       // objects
    record.mObjectsRef = luaL_ref(state, LUA_REGISTRYINDEX);

    lua_newtable(state); // pinned
    record.mPinnedRef = luaL_ref(state, LUA_REGISTRYINDEX);

    lua_newtable(state);                       // base
    lua_pushcfunction(state, ClassTableIndex); // base index
    lua_setfield(state, -2, "__index");        // base
    lua_pushcfunction(state, ClassTableStore); // base store
    lua_setfield(state, -2, "__newindex");     // base
    record.mClassBaseRef = luaL_ref(state, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassSlots));
    lua_newtable(state);
    lua_rawset(state, LUA_REGISTRYINDEX);

    luaL_newmetatable(state, kAnchorMetatable); // anchor mt
    lua_pushcfunction(state, ReleaseHook);      // anchor mt hook
    lua_setfield(state, -2, "__gc");            // anchor mt
    lua_pop(state, 1);

    mStates.Add(record);
    return mStates.Length() - 1;
}

bool LuaScriptManager::SwitchState(int index)
{
    if (index < 0 || index >= mStates.Length())
    {
        Trace(u"[LS] Failed to switch script state to invalid index %d", index);
        return false;
    }
    const StateRecord& record = mStates[index];
    mLuaState = record.mState;
    mObjectsRef = record.mObjectsRef;
    mPinnedRef = record.mPinnedRef;
    mClassBaseRef = record.mClassBaseRef;
    return true;
}

int LuaScriptManager::GetScriptKind()
{
    return 2;
}

lua_State* LuaScriptManager::GetLuaState()
{
    return mLuaState;
}

void LuaScriptManager::Startup() {}

void LuaScriptManager::Shutdown() {}

lua_State* LuaScriptManager::GetCurrentState()
{
    return mLuaState;
}

// ---------------------------------------------------------------------------
// Chunks

void LuaScriptManager::CaptureError()
{
    lua_State* state = mLuaState;
    int type = lua_type(state, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        mLastError = Utf8ToWideString(text, length);
        if (mErrorCallback != _null)
            mErrorCallback(mLastError.Text());
    }
    else
    {
        // A script may raise any value; one that is not text still gets a
        // text that says what happened.
        mLastError = StringFormatter::FormatString(
            u"Script error (error object is a %ls value)",
            Utf8ToWideString(lua_typename(state, type), std::strlen(lua_typename(state, type))).Text());
        if (mErrorCallback != _null)
            mErrorCallback(mLastError.Text());
    }
    lua_pop(state, 1);
}

void LuaScriptManager::ReportFailure()
{
    Trace(u"%ls", mLastError.Text());
    if (!ChannelsShareSink())
        Error(u"%ls", mLastError.Text());
}

bool LuaScriptManager::CompileUtf8(const char* code, std::size_t length, const char* chunkName)
{
    // Scripts saved by Windows editors start with a UTF-8 byte-order mark.
    if (length >= 3 && static_cast<unsigned char>(code[0]) == 0xEF && static_cast<unsigned char>(code[1]) == 0xBB &&
        static_cast<unsigned char>(code[2]) == 0xBF)
    {
        code += 3;
        length -= 3;
    }
    // Source text only: precompiled bytecode is never checked by the engine
    // and can do what no script may, so no chunk from outside loads as one.
    if (luaL_loadbufferx(mLuaState, code, length, chunkName, "t") != 0)
    {
        CaptureError();
        ReportFailure();
        return false;
    }
    return true;
}

int LuaScriptManager::ReferenceCompiled()
{
    if (!NIMBO_ASSERT_TEXT(lua_type(mLuaState, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION"))
    {
        lua_pop(mLuaState, 1);
        return 0;
    }
    mLastError.Assign(u"");
    return luaL_ref(mLuaState, LUA_REGISTRYINDEX);
}

int LuaScriptManager::CompileString(const _char* code)
{
    std::string utf8 = WideToUtf8String(code);
    // The chunk is named by its own text, as luaL_loadstring does.
    if (!CompileUtf8(utf8.c_str(), std::strlen(utf8.c_str()), utf8.c_str()))
        return 0;
    return ReferenceCompiled();
}

int LuaScriptManager::CompileBuffer(const ByteBuffer& buffer)
{
    // The whole buffer is the chunk (a zero byte inside a string literal is
    // text like any other), named after its source as RunBuffer names it.
    std::string name =
        buffer.SourceName().IsEmpty() ? std::string("=(buffer)") : "@" + WideToUtf8String(buffer.SourceName().Text());
    const char* code = buffer.Data() != _null ? reinterpret_cast<const char*>(buffer.Data()) : "";
    if (!CompileUtf8(code, static_cast<std::size_t>(buffer.Size()), name.c_str()))
        return 0;
    return ReferenceCompiled();
}

int LuaScriptManager::CompileFile(const _char* path)
{
    ByteBuffer buffer;
    if (!LoadScriptFile(path, buffer))
    {
        Trace(u"[LS] Can't load script file %ls", path);
        return 0;
    }
    if (buffer.SourceName().IsEmpty())
        buffer.SetSourceName(path);
    return CompileBuffer(buffer);
}

bool LuaScriptManager::ProtectedCall(int argumentCount)
{
    lua_State* state = mLuaState;
    if (mProfiling)
        mProfStack.Push(_null);
    int base = lua_gettop(state) - argumentCount; // function position
    lua_pushcfunction(state, TracebackHandler);
    lua_insert(state, base); // handler function args
    ++mProtectedDepth;
    int status = lua_pcall(state, argumentCount, 1, base);
    --mProtectedDepth;
    lua_remove(state, base); // result or error
    if (mProfiling)
    {
        // Close every call the error (or a tail call) left open, down to our
        // marker.
        for (;;)
        {
            if (!NIMBO_ASSERT_TEXT(mProfStack.Length() > 0, u"finish"))
                break;
            ScriptProfileRecord* record = mProfStack.Pop();
            if (record == _null)
                break;
            CloseRecord(record);
        }
    }
    if (status != 0)
        lua_gc(state, LUA_GCCOLLECT, 0);
    return status == 0;
}

Variable LuaScriptManager::FinishRun(int resultMode)
{
    mLastError.Assign(u"");
    if (resultMode == kScriptLeaveResult)
    {
        mPendingResult = 1;
        return Variable();
    }
    Variable result;
    int top = lua_gettop(mLuaState);
    if (resultMode == kScriptConvertResult && !ReadValue(mLuaState, top, result))
        ReportOversizedValue();
    lua_settop(mLuaState, top - 1);
    return result;
}

Variable LuaScriptManager::RunString(const _char* code, const _char* chunkName, int resultMode)
{
    std::string utf8 = WideToUtf8String(code);
    std::string name = WideToUtf8String(chunkName);
    if (!CompileUtf8(utf8.data(), utf8.size(), name.c_str()))
        return Variable();
    if (!ProtectedCall(0))
    {
        CaptureError();
        ReportFailure();
        return Variable();
    }
    return FinishRun(resultMode);
}

Variable LuaScriptManager::RunBuffer(const ByteBuffer& buffer, int resultMode)
{
    if (IsConfigBuffer(buffer.Data(), buffer.Size()))
    {
        LoadConfig(buffer);
        return Variable();
    }
    std::string name = "@" + WideToUtf8String(buffer.SourceName().Text());
    const char* code = buffer.Data() != _null ? reinterpret_cast<const char*>(buffer.Data()) : "";
    bool ok = CompileUtf8(code, static_cast<std::size_t>(buffer.Size()), name.c_str());
    if (ok && !ProtectedCall(0))
    {
        CaptureError();
        ReportFailure();
        ok = false;
    }
    if (!ok)
    {
        // Run from inside a native call: that call fails in its script. With
        // no call open there is nobody to deliver the error to, and keeping
        // it would make some later, unrelated call fail.
        if (mCallFrames.Length() > 0)
            RaiseError(mLastError.Text());
        return Variable();
    }
    return FinishRun(resultMode);
}

Variable LuaScriptManager::RunFile(const _char* path, int resultMode)
{
    ByteBuffer buffer;
    if (!LoadScriptFile(path, buffer))
    {
        Trace(u"[LS] Can't load script file %ls", path != _null ? path : u"");
        return Variable();
    }
    return RunBuffer(buffer, resultMode);
}

// ---------------------------------------------------------------------------
// Fields

void LuaScriptManager::SetField(ScriptObject* owner, const char* name, const Variable& value)
{
    if (name == _null)
        return;
    lua_State* state = mLuaState;
    if (owner != _null)
    {
        if (!PushObjectTable(state, owner)) // O
            return;
    }
    else
    {
        lua_pushvalue(state, LUA_GLOBALSINDEX); // G
    }
    lua_pushstring(state, name); // t name
    PushVariable(state, value);  // t name value
    lua_rawset(state, -3);       // t
    lua_pop(state, 1);
}

void LuaScriptManager::SetFieldW(ScriptObject* owner, const _char* name, const Variable& value)
{
    std::string utf8 = WideToUtf8String(name);
    if (utf8.size() > 1023)
        utf8.resize(1023);
    SetField(owner, utf8.c_str(), value);
}

Variable LuaScriptManager::GetField(ScriptObject* owner, const char* name)
{
    Variable result;
    if (name == _null)
        return result;
    lua_State* state = mLuaState;
    int top = lua_gettop(state);
    lua_pushcfunction(state, ProtectedGetField); // f
    if (owner != _null)
    {
        if (!PushObjectTable(state, owner)) // f O
        {
            lua_settop(state, top);
            return result;
        }
    }
    else
    {
        lua_pushvalue(state, LUA_GLOBALSINDEX); // f G
    }
    lua_pushstring(state, name); // f t name
    if (lua_pcall(state, 2, 1, 0) != 0)
    {
        CaptureError();
        ReportFailure();
        lua_settop(state, top);
        return result;
    }
    if (!ReadValue(state, lua_gettop(state), result))
        ReportOversizedValue();
    lua_settop(state, top);
    return result;
}

Variable LuaScriptManager::GetFieldW(ScriptObject* owner, const _char* name)
{
    std::string utf8 = WideToUtf8String(name);
    if (utf8.size() > 1023)
        utf8.resize(1023);
    return GetField(owner, utf8.c_str());
}

// ---------------------------------------------------------------------------
// Calling script functions

Variable LuaScriptManager::CallFunction(ScriptObject* owner, int referenceOrKey, const Variable* arguments, int count)
{
    if (referenceOrKey == 0)
        return Variable();
    lua_State* state = mLuaState;
    int top = lua_gettop(state);
    if (owner != _null)
    {
        if (!PushObjectTable(state, owner)) // O
            return Variable();
        lua_pushlightuserdata(state, reinterpret_cast<void*>(static_cast<std::intptr_t>(referenceOrKey)));
        lua_rawget(state, -2); // O f
        lua_remove(state, -2); // f
    }
    else
    {
        lua_rawgeti(state, LUA_REGISTRYINDEX, referenceOrKey); // f
    }
    if (!lua_isfunction(state, -1))
    {
        lua_settop(state, top);
        return Variable();
    }
    if (count < 0 || arguments == _null)
        count = 0;
    if (!lua_checkstack(state, count + 8))
    {
        lua_settop(state, top);
        return Variable();
    }
    for (int i = 0; i < count; ++i)
        PushVariable(state, arguments[i]); // f args...
    if (!ProtectedCall(count))
    {
        CaptureError();
        ReportFailure();
        lua_settop(state, top);
        return Variable();
    }
    Variable result;
    if (!ReadValue(state, lua_gettop(state), result))
        ReportOversizedValue();
    lua_settop(state, top);
    return result;
}

Variable LuaScriptManager::CallFunction1(ScriptObject* owner, int referenceOrKey, const Variable& argument)
{
    return CallFunction(owner, referenceOrKey, &argument, 1);
}

Variable LuaScriptManager::CallFunction0(ScriptObject* owner, int referenceOrKey)
{
    return CallFunction(owner, referenceOrKey, _null, 0);
}

void LuaScriptManager::NotifyError(const _char* text)
{
    if (mErrorCallback != _null)
        mErrorCallback(text != _null ? text : u"");
}

WideString LuaScriptManager::GetLastError()
{
    return mLastError;
}

int LuaScriptManager::CollectGarbage()
{
    return lua_gc(mLuaState, LUA_GCCOLLECT, 0);
}

int LuaScriptManager::ReservedOperation()
{
    return 0;
}

} // namespace Nimbo

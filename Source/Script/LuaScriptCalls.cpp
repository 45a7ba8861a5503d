// The native call protocol and the conversions between script values and
// Variables.
#include <cmath>
#include <cstring>
#include <string>

#include "Common/Assert.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

// Carries native calls made from Lua scripts and converts values between the two sides. Each call
// pushes a CallFrame holding the Lua state, an optional self object and an argument offset. The
// GetArg methods read stack positions relative to the top frame, and a Return method ends that
// frame through EndCall, raises any error queued with RaiseError and pushes the result. Argument
// strings given to native code live in pooled or heap buffers tagged with the frame depth and are
// released when that frame ends. The conversion code turns script values into Variables under
// value and byte budgets, cutting cycles and deep nesting, and turns Variables back into script
// values.
constexpr int kPoolUnits = 1024;
// Size of the lazily allocated scratch buffer ReturnString uses for short UTF-8 conversions.
constexpr int kScratchBytes = 1024;
// Values nested deeper than this (or cyclic tables) are not followed.
constexpr int kMaxValueDepth = 64;

std::int64_t TruncateTo64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

// Values at or above the largest 64-bit unsigned value clamp to UINT64_MAX, and NaN fails every
// comparison until the isnan test, giving 0.
_qword TruncateToU64(double value)
{
    if (value >= 18446744073709551615.0)
        return UINT64_MAX;
    // Negative input is truncated as signed and then reinterpreted, so -1.0 becomes
    // 0xFFFFFFFFFFFFFFFF.
    if (value < 0)
        return static_cast<_qword>(TruncateTo64(value));
    if (std::isnan(value))
        return 0;
    return static_cast<_qword>(value);
}

// Userdata that carries bytes the way strings do: its metatable is the
// string metatable.
bool IsStringUserdata(lua_State* state, int index)
{
    // lua_getmetatable pushes nothing when it fails, so each exit pops exactly what was pushed,
    // leaving the stack as it was.
    if (lua_type(state, index) != LUA_TUSERDATA || !lua_getmetatable(state, index)) // mt
        return false;
    lua_pushliteral(state, "");       // mt ""
    if (!lua_getmetatable(state, -1)) // mt "" smt?
    {
        lua_pop(state, 2);
        return false;
    }
    // The stack now holds the userdata's metatable at -3, the empty string at -2 and the string
    // metatable at -1.
    bool same = lua_rawequal(state, -1, -3) != 0;
    lua_pop(state, 3);
    return same;
}

} // namespace

// ---------------------------------------------------------------------------
// Frames

const void* LuaScriptManager::BeginCall(lua_State* state, const void* direct)
{
    CallFrame frame;
    // A null state falls back to the manager's own main Lua state.
    frame.mState = state != _null ? state : mLuaState;
    mCallFrames.Push(frame);
    if (direct != _null)
        return direct;
    // Without a direct target, the target is read from the running C closure's first upvalue,
    // where MakeFunctionRef stores it as light userdata.
    return lua_touserdata(frame.mState, lua_upvalueindex(1));
}

LuaScriptManager::CallFrame* LuaScriptManager::CurrentFrame()
{
    if (mCallFrames.Length() == 0)
        return _null;
    return &mCallFrames.Top();
}

// Both parameters are ignored. When stack position 1 is an object, it becomes the frame's self and
// the argument base moves to 1, so argument 0 is read from position 2. The object's mCallState is
// set to 2 until EndCall puts it back to 0.
ScriptObject* LuaScriptManager::GetSelf(int, bool)
{
    CallFrame* frame = CurrentFrame();
    if (frame == _null)
        return _null;
    ScriptObject* self = ObjectAt(frame->mState, 1);
    frame->mSelf = self;
    frame->mArgBase = self != _null ? 1 : 0;
    if (self != _null)
        self->mCallState = 2;
    return self;
}

// Builds the frame directly with a known self and argument base instead of going through BeginCall
// and GetSelf, so self must not be null here. Profiling starts before the target runs.
int LuaScriptManager::RunAccessor(lua_State* state, const void* target, ScriptObject* self, int argBase)
{
    CallFrame frame;
    frame.mState = state;
    frame.mSelf = self;
    frame.mArgBase = argBase;
    mCallFrames.Push(frame);
    self->mCallState = 2;
    if (mProfiling)
        ProfileEnter(target);
    int results = reinterpret_cast<ScriptTarget>(const_cast<void*>(target))(*this, self);
    // Only the kNoScriptResult path ends the frame here, through ReturnSelf; any other count is
    // passed back unchanged.
    return results == kNoScriptResult ? ReturnSelf() : results;
}

// Stack position of argument `index`, or 0 when there is none.
int LuaScriptManager::ArgPosition(int index)
{
    CallFrame* frame = CurrentFrame();
    if (frame == _null || index < 0)
        return 0;
    // With argument base 1, index 0 maps to position 2; a position past the stack top yields 0, so
    // every getter returns its default for missing arguments.
    int position = index + 1 + frame->mArgBase;
    if (position > lua_gettop(frame->mState))
        return 0;
    return position;
}

int LuaScriptManager::GetArgCount()
{
    CallFrame* frame = CurrentFrame();
    if (frame == _null)
        return 0;
    // Clamped so that a frame whose only stack value is self reports zero arguments rather than a
    // negative count.
    int count = lua_gettop(frame->mState) - frame->mArgBase;
    return count > 0 ? count : 0;
}

bool LuaScriptManager::EndCall(lua_State** stateOut, ScriptObject** selfOut)
{
    // With no open frame nothing is released, stateOut is not written and callers return zero
    // results.
    if (mCallFrames.Length() == 0)
        return false;
    int depth = mCallFrames.Length();
    // Releases every argument string taken at this frame's depth or deeper, so pointers returned
    // by GetArgString stay valid only until their call ends.
    while (mStringResults.Length() > 0 && mStringResults.Last().mDepth >= depth)
    {
        StringResult result = mStringResults.Last();
        mStringResults.RemoveLast();
        // A kind equal to kPoolUnits marks a fixed-size pooled block, which goes back to the pool
        // for reuse; any other block was sized to fit and is freed.
        if (result.mKind == kPoolUnits)
            mStringPool.Push(result.mText);
        else
            HeapRelease(result.mText);
    }
    CallFrame frame = mCallFrames.Pop();
    if (frame.mSelf != _null)
        frame.mSelf->mCallState = 0;
    // Closing the timing here keeps the profile stack balanced even when
    // the call ends by raising an error.
    if (frame.mProfiled != _null && mProfiling)
        LeaveRecord(true);
    *stateOut = frame.mState;
    // stateOut is always written, while selfOut may be null.
    if (selfOut != _null)
        *selfOut = frame.mSelf;
    return true;
}

void LuaScriptManager::ForgetCallSelf(ScriptObject* object)
{
    // Clears the object from every open frame, so a later EndCall or ReturnSelf no longer writes
    // to it or pushes it.
    if (object == _null)
        return;
    for (int i = 0; i < mCallFrames.Length(); ++i)
    {
        if (mCallFrames[i].mSelf == object)
            mCallFrames[i].mSelf = _null;
    }
}

void LuaScriptManager::DeliverRaisedError(lua_State* state)
{
    if (mRaisedError.IsEmpty())
        return;
    std::string text = WideToUtf8String(mRaisedError.Text());
    // Cleared before raising, so the message is delivered only once and the next call starts with
    // no error pending.
    mRaisedError.Assign(u"");
    lua_pushlstring(state, text.data(), text.size());
    // The message is on the Lua stack now; free ours before the long jump.
    std::string().swap(text);
    lua_error(state);
}

// Only queues the message; a Return method raises it in the script through DeliverRaisedError. A
// null text is stored as empty, which counts as no error.
void LuaScriptManager::RaiseError(const _char* text)
{
    mRaisedError.Assign(text != _null ? text : u"");
}

// Requests of up to kPoolUnits units always get a full kPoolUnits block, reused from the pool when
// one is free, so 10 units still take a 1024-unit block. Larger requests, such as 2000 units, get
// a block of exactly that size with kind 0. A failed allocation returns null.
_char* LuaScriptManager::TakeStringBuffer(int units, int* kind)
{
    if (units <= kPoolUnits)
    {
        *kind = kPoolUnits;
        if (!mStringPool.IsEmpty())
            return mStringPool.Pop();
        return static_cast<_char*>(HeapAllocate(sizeof(_char) * kPoolUnits));
    }
    *kind = 0;
    return static_cast<_char*>(HeapAllocate(sizeof(_char) * static_cast<std::size_t>(units)));
}

// ---------------------------------------------------------------------------
// Arguments

bool LuaScriptManager::GetArgBool(int index)
{
    int position = ArgPosition(index);
    // A missing argument, nil and false all give false.
    return position != 0 && lua_toboolean(CurrentFrame()->mState, position) != 0;
}

_word LuaScriptManager::GetArgWChar(int index)
{
    int position = ArgPosition(index);
    // The integer getters keep only the low bits of the Lua integer for the target width.
    return position != 0 ? static_cast<_word>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

std::int8_t LuaScriptManager::GetArgChar(int index)
{
    int position = ArgPosition(index);
    // For example, 300 read as a signed 8-bit value keeps its low byte and becomes 44.
    return position != 0 ? static_cast<std::int8_t>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

std::int16_t LuaScriptManager::GetArgShort(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? static_cast<std::int16_t>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

int LuaScriptManager::GetArgInt(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? static_cast<int>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

std::int64_t LuaScriptManager::GetArgInt64(int index)
{
    int position = ArgPosition(index);
    // Goes through a double with clamping, so 1e30 gives INT64_MAX and NaN gives 0.
    return position != 0 ? TruncateTo64(lua_tonumber(CurrentFrame()->mState, position)) : 0;
}

_byte LuaScriptManager::GetArgUChar(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? static_cast<_byte>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

_word LuaScriptManager::GetArgUShort(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? static_cast<_word>(lua_tointeger(CurrentFrame()->mState, position)) : 0;
}

_dword LuaScriptManager::GetArgUInt(int index)
{
    int position = ArgPosition(index);
    // Truncated to 64 bits first, then the low 32 bits are kept: -1.0 becomes 0xFFFFFFFF and 5e9
    // becomes 705032704.
    return position != 0 ? static_cast<_dword>(TruncateTo64(lua_tonumber(CurrentFrame()->mState, position))) : 0;
}

_qword LuaScriptManager::GetArgUInt64(int index)
{
    int position = ArgPosition(index);
    // Negative input wraps through TruncateToU64, so -1.0 becomes UINT64_MAX.
    return position != 0 ? TruncateToU64(lua_tonumber(CurrentFrame()->mState, position)) : 0;
}

float LuaScriptManager::GetArgFloat(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? static_cast<float>(lua_tonumber(CurrentFrame()->mState, position)) : 0.0f;
}

double LuaScriptManager::GetArgDouble(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? lua_tonumber(CurrentFrame()->mState, position) : 0.0;
}

const _char* LuaScriptManager::GetArgString(int index)
{
    int position = ArgPosition(index);
    if (position == 0)
        return u"";
    // TextOf also renders values that are not strings, so nil yields "nil" and a table may yield
    // its __tostring text.
    WideString text = TextOf(CurrentFrame()->mState, position);
    int kind = 0;
    _char* buffer = TakeStringBuffer(text.Length() + 1, &kind);
    if (buffer == _null)
        return u"";
    // Copies the terminator as well, which is why one extra unit is requested.
    std::memcpy(buffer, text.Text(), sizeof(_char) * (static_cast<std::size_t>(text.Length()) + 1));
    StringResult result;
    result.mText = buffer;
    // Tagging the buffer with the current frame depth lets EndCall release it when this call, or
    // an enclosing one, ends.
    result.mDepth = mCallFrames.Length();
    result.mKind = kind;
    mStringResults.Add(result);
    return buffer;
}

ScriptObject* LuaScriptManager::GetArgObject(int index)
{
    int position = ArgPosition(index);
    return position != 0 ? ObjectAt(CurrentFrame()->mState, position) : _null;
}

void LuaScriptManager::GetArgVariable(int index, Variable& value)
{
    int position = ArgPosition(index);
    // A missing argument leaves the caller's Variable exactly as it was.
    if (position == 0)
        return;
    // On failure ReadValue has already reset the Variable to its name and type, and the error is
    // queued with RaiseError rather than raised at once.
    if (!ReadValue(CurrentFrame()->mState, position, value))
    {
        // The calling script fails when this call returns.
        ReportOversizedValue();
        RaiseError(mLastError.Text());
    }
}

// ---------------------------------------------------------------------------
// Results

#define NIMBO_RETURN_PUSH(push)                                                                                        \
    lua_State* state = _null;                                                                                          \
    if (!EndCall(&state))                                                                                              \
        return 0;                                                                                                      \
    DeliverRaisedError(state);                                                                                         \
    push;                                                                                                              \
    return 1

int LuaScriptManager::ReturnBool(bool value)
{
    // The macro ends the frame, raises any queued error before pushing (lua_error does not
    // return), and reports one result; with no open frame it reports none.
    NIMBO_RETURN_PUSH(lua_pushboolean(state, value ? 1 : 0));
}

int LuaScriptManager::ReturnWChar(_word value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

int LuaScriptManager::ReturnChar(std::int8_t value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

int LuaScriptManager::ReturnShort(std::int16_t value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

int LuaScriptManager::ReturnInt(int value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

// 64-bit and unsigned 32-bit results are handed over as their low 32 bits
// read as a signed integer: scripts have always seen them that way.
int LuaScriptManager::ReturnInt64(std::int64_t value)
{
    // For example, 0x100000005 arrives in the script as 5 and 0xFFFFFFFF as -1.
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<std::int32_t>(static_cast<_dword>(value))));
}

int LuaScriptManager::ReturnUChar(_byte value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

int LuaScriptManager::ReturnUShort(_word value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<lua_Integer>(value)));
}

int LuaScriptManager::ReturnUInt(_dword value)
{
    // Values of 2^31 and above turn negative, so 4000000000 arrives as -294967296.
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<std::int32_t>(value)));
}

int LuaScriptManager::ReturnUInt64(_qword value)
{
    NIMBO_RETURN_PUSH(lua_pushinteger(state, static_cast<std::int32_t>(static_cast<_dword>(value))));
}

int LuaScriptManager::ReturnFloat(float value)
{
    NIMBO_RETURN_PUSH(lua_pushnumber(state, value));
}

int LuaScriptManager::ReturnDouble(double value)
{
    NIMBO_RETURN_PUSH(lua_pushnumber(state, value));
}

int LuaScriptManager::ReturnString(const _char* value)
{
    // Convert before ending the call: the text may be one of this call's own
    // argument strings, which ending the call releases.
    if (value == _null)
        value = u"";
    // One UTF-16 unit needs at most 3 UTF-8 bytes, so the scratch buffer is tried only when that
    // bound fits: 300 units need at most 900 bytes, while 342 units would need 1026.
    int units = WideString::TextLength(value);
    char* text = _null;
    int length = 0;
    bool separate = false;
    if (units * 3 < kScratchBytes)
    {
        if (mScratch == _null)
            mScratch = static_cast<char*>(HeapAllocate(kScratchBytes));
        // The scratch buffer is allocated once and kept for later calls; a null result from either
        // step falls through to a separately allocated conversion.
        text = mScratch != _null ? StringEncoding::WideToUtf8(mScratch, kScratchBytes, value, units, &length) : _null;
    }
    if (text == _null)
    {
        // A separate buffer is owned here and freed on every exit path below, since
        // lua_pushlstring copies the bytes.
        text = StringEncoding::WideToUtf8(_null, 0, value, units, &length);
        separate = true;
    }
    lua_State* state = _null;
    if (!EndCall(&state))
    {
        if (separate)
            HeapRelease(text);
        return 0;
    }
    // The separate buffer is freed first because DeliverRaisedError does not return, so the push
    // below runs only when no error is queued.
    if (!mRaisedError.IsEmpty())
    {
        if (separate)
            HeapRelease(text);
        DeliverRaisedError(state);
    }
    // A conversion that produced nothing is pushed as an empty string.
    lua_pushlstring(state, text != _null ? text : "", text != _null ? static_cast<std::size_t>(length) : 0);
    if (separate)
        HeapRelease(text);
    return 1;
}

int LuaScriptManager::ReturnObject(ScriptObject* object)
{
    lua_State* state = _null;
    if (!EndCall(&state))
        return 0;
    DeliverRaisedError(state);
    // Unpin runs only after the object's table is on the stack; a null object or a failed push
    // gives nil.
    if (object == _null || !PushObjectTable(state, object))
        lua_pushnil(state);
    else
        Unpin(object);
    return 1;
}

int LuaScriptManager::ReturnVariable(const Variable& value)
{
    CallFrame* frame = CurrentFrame();
    if (frame == _null)
        return 0;
    // self is read before EndCall pops the frame that holds it.
    ScriptObject* self = frame->mSelf;
    lua_State* state = _null;
    // The frame check above ensures EndCall has a frame to end, so its result is not tested.
    EndCall(&state);
    DeliverRaisedError(state);
    // Function values stored under an object key resolve through `self`.
    CallFrame resolver;
    resolver.mState = state;
    resolver.mSelf = self;
    mCallFrames.Push(resolver);
    PushVariable(state, value);
    // The temporary frame is popped directly rather than through EndCall, so it releases no
    // strings and changes no object's call state.
    mCallFrames.Pop();
    return 1;
}

int LuaScriptManager::ReturnSelf()
{
    lua_State* state = _null;
    ScriptObject* self = _null;
    if (!EndCall(&state, &self))
        return 0;
    DeliverRaisedError(state);
    // Pushes self's table when one exists: a copy of stack position 1 when that is the same table,
    // otherwise a fresh lookup through PushObjectTable.
    if (self != _null && self->mBinding != _null)
    {
        // `self` came from stack position 1, so its table is normally right
        // there.
        if (lua_topointer(state, 1) == self->mBinding->mTable)
        {
            lua_pushvalue(state, 1);
            return 1;
        }
        if (PushObjectTable(state, self))
            return 1;
    }
    // With a pending result flag set, one result is counted without pushing anything, and the flag
    // is cleared.
    if (mPendingResult)
    {
        mPendingResult = 0;
        return 1;
    }
    // Falls through to zero results when self is null, has no binding, and nothing is pending.
    return 0;
}

// ---------------------------------------------------------------------------
// Function references

int LuaScriptManager::MakeFunctionRef(const void* target, ScriptThunk thunk)
{
    // A null thunk gives 0, which Unref and MoveRefToObject treat as no reference.
    if (thunk == _null)
        return 0;
    // The target becomes the closure's only upvalue, which BeginCall reads back when the script
    // calls the closure.
    lua_pushlightuserdata(mLuaState, const_cast<void*>(target)); // target
    lua_pushcclosure(mLuaState, thunk, 1);                       // closure
    if (mProfiling)
    {
        // The profile record is named like "Class.__call", or plain "__call" when no class name is
        // set.
        WideString name = mClassName != _null
                              ? StringFormatter::FormatString(u"%ls.%ls", ClassNameW().Text(), u"__call")
                              : WideString(u"__call");
        MakeNativeRecord(name, target);
    }
    // luaL_ref pops the closure, so the stack is left as it was and the registry reference keeps
    // the closure alive.
    return luaL_ref(mLuaState, LUA_REGISTRYINDEX);
}

int LuaScriptManager::RefArgFunction(int index)
{
    int position = ArgPosition(index);
    if (position == 0)
        return 0;
    lua_State* state = CurrentFrame()->mState;
    // Anything that is not a function, including nil, gives 0 and takes no reference.
    if (!lua_isfunction(state, position))
        return 0;
    // luaL_ref pops what it stores, so a copy is pushed to leave the argument in place.
    lua_pushvalue(state, position);
    return luaL_ref(state, LUA_REGISTRYINDEX);
}

int LuaScriptManager::StoreArgFunction(ScriptObject* object, int key, int index)
{
    int position = ArgPosition(index);
    if (position == 0 || object == _null)
        return 0;
    lua_State* state = CurrentFrame()->mState;
    if (!lua_isfunction(state, position))
        return 0;
    if (!PushObjectTable(state, object)) // O
        return 0;
    // The integer key is stored as a light userdata in the object's table; PushVariable looks a
    // kFunction value up under the same kind of key when the registry holds nothing for it.
    lua_pushlightuserdata(state, reinterpret_cast<void*>(static_cast<std::intptr_t>(key))); // O key
    lua_pushvalue(state, position);                                                         // O key f
    lua_rawset(state, -3);                                                                  // O
    lua_pop(state, 1);
    // Returns the caller's key on success and 0 on any failure, with nothing stored.
    return key;
}

void LuaScriptManager::ClearObjectFunction(ScriptObject* object, int* key)
{
    if (key == _null)
        return;
    // The table entry is removed only when there is an object, a nonzero key and a table to reach,
    // but *key is always reset to 0.
    if (object != _null && *key != 0 && PushObjectTable(mLuaState, object)) // O
    {
        lua_pushlightuserdata(mLuaState, reinterpret_cast<void*>(static_cast<std::intptr_t>(*key)));
        lua_pushnil(mLuaState);    // O key nil
        lua_rawset(mLuaState, -3); // O
        lua_pop(mLuaState, 1);
    }
    *key = 0;
}

void LuaScriptManager::Unref(int* reference)
{
    if (reference == _null || *reference == 0)
        return;
    // Zeroing the reference afterwards makes a second Unref on the same slot do nothing.
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, *reference);
    *reference = 0;
}

int LuaScriptManager::MoveRefToObject(ScriptObject* object, int key, int reference)
{
    // On failure the registry reference is left alone and 0 is returned, so the caller still owns
    // it.
    if (object == _null || reference == 0 || !PushObjectTable(mLuaState, object)) // O
        return 0;
    lua_pushlightuserdata(mLuaState, reinterpret_cast<void*>(static_cast<std::intptr_t>(key)));
    lua_rawgeti(mLuaState, LUA_REGISTRYINDEX, reference); // O key f
    lua_rawset(mLuaState, -3);                            // O
    lua_pop(mLuaState, 1);
    // The function now lives in the object's table, so its registry slot is released and the
    // reference must not be used again.
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, reference);
    return key;
}

// ---------------------------------------------------------------------------
// Conversions

WideString LuaScriptManager::TextOf(lua_State* state, int index)
{
    // Relative negative indices become absolute so the pushes below do not shift them;
    // pseudo-indices such as the registry are left as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(state) + index + 1;
    switch (lua_type(state, index))
    {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
        // Convert a copy: lua_tolstring turns a number into a string in place,
        // which would confuse a lua_next walk over the keys.
        lua_pushvalue(state, index);
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        WideString result = Utf8ToWideString(text, length);
        lua_pop(state, 1);
        return result;
    }
    case LUA_TNIL:
        // nil and booleans are given their script spelling as text.
        return WideString(u"nil");
    case LUA_TBOOLEAN:
        return WideString(lua_toboolean(state, index) ? u"true" : u"false");
    case LUA_TTABLE: {
        if (lua_getmetatable(state, index)) // mt
        {
            // A raw read: the metatable may have a metatable of its own whose
            // __index raises, and this runs outside any protected call.
            lua_pushliteral(state, "__tostring");
            lua_rawget(state, -2); // mt f
            if (lua_isfunction(state, -1))
            {
                lua_pushvalue(state, index); // mt f t
                // Protected: a failing __tostring must not unwind native code.
                if (lua_pcall(state, 1, 1, 0) == 0 && lua_type(state, -1) == LUA_TSTRING)
                {
                    std::size_t length = 0;
                    const char* text = lua_tolstring(state, -1, &length);
                    WideString result = Utf8ToWideString(text, length);
                    lua_pop(state, 2);
                    return result;
                }
            }
            lua_pop(state, 2);
        }
        // Reached when there is no metatable, no function under __tostring, an error from it, or a
        // result that is not a string; each failing path pops exactly two values.
        return StringFormatter::FormatString(u"table: 0x%p", lua_topointer(state, index));
    }
    case LUA_TFUNCTION:
        return StringFormatter::FormatString(u"function: 0x%p", lua_topointer(state, index));
    // Userdata, threads and every other type give an empty string.
    default:
        return WideString();
    }
}

void LuaScriptManager::PushVariable(lua_State* state, const Variable& value, int depth)
{
    // Past the depth limit, or when the Lua stack cannot grow by four slots, the value is pushed
    // as nil so the caller still receives exactly one value.
    if (depth > kMaxValueDepth || !lua_checkstack(state, 4))
    {
        lua_pushnil(state);
        return;
    }
    if (value.IsArray())
    {
        // Array elements go to keys 1 to n in order, so element 0 becomes t[1].
        lua_createtable(state, value.ChildCount(), 0); // t
        for (int i = 0; i < value.ChildCount(); ++i)
        {
            PushVariable(state, value.ChildAt(i), depth + 1); // t v
            lua_rawseti(state, -2, i + 1);                    // t
        }
        return;
    }
    switch (value.BaseTypeOf())
    {
    case Variable::kStruct:
        lua_createtable(state, 0, value.ChildCount()); // t
        for (int i = 0; i < value.ChildCount(); ++i)
        {
            const Variable& child = value.ChildAt(i);
            // A recorded numeric key is pushed as a number, so a struct read from {[5]=x} goes
            // back to key 5 and not to the string "5".
            if (child.HasNumericKey())
            {
                lua_pushnumber(state, child.NumericKey()); // t k
            }
            else
            {
                std::string name = WideToUtf8String(child.Name().Text(), child.Name().Length());
                lua_pushlstring(state, name.data(), name.size()); // t k
            }
            PushVariable(state, child, depth + 1); // t k v
            lua_rawset(state, -3);                 // t
        }
        return;
    case Variable::kBool:
        lua_pushboolean(state, value.GetBool() ? 1 : 0);
        return;
    case Variable::kWChar:
    case Variable::kUShort:
    case Variable::kUChar:
    case Variable::kChar:
    case Variable::kShort:
    case Variable::kInt:
        // Narrow integer kinds fit a Lua integer whole and are pushed unchanged.
        lua_pushinteger(state, static_cast<lua_Integer>(value.AsInt64()));
        return;
    case Variable::kInt64:
        // Only the low 32 bits are kept, read as signed, the same as ReturnInt64.
        lua_pushinteger(state, static_cast<std::int32_t>(static_cast<_dword>(value.AsInt64())));
        return;
    case Variable::kUInt:
    case Variable::kUInt64:
    case Variable::kFloat:
    case Variable::kDouble:
        // Unsigned kinds go out as numbers, so an unsigned 32-bit 4000000000 stays 4000000000
        // here, unlike ReturnUInt.
        lua_pushnumber(state, value.AsDouble());
        return;
    case Variable::kBuffer:
        // Buffer bytes are pushed as a Lua string of exactly that size, embedded zeros included.
        lua_pushlstring(state, reinterpret_cast<const char*>(value.GetBufferData()),
                        static_cast<std::size_t>(value.GetBufferSize()));
        return;
    case Variable::kString: {
        std::string text = WideToUtf8String(value.GetString());
        lua_pushlstring(state, text.data(), text.size());
        return;
    }
    case Variable::kObject: {
        auto* object = static_cast<ScriptObject*>(value.GetObject());
        // As in ReturnObject, Unpin follows only a successful push.
        if (object != _null && PushObjectTable(state, object))
            Unpin(object);
        else
            lua_pushnil(state);
        return;
    }
    case Variable::kFunction: {
        int reference = value.GetFunction();
        // The stored integer is first tried as a registry reference; if that slot is nil, it is
        // tried as a key in the current frame's self table, which is why ReturnVariable pushes a
        // frame with self.
        lua_rawgeti(state, LUA_REGISTRYINDEX, reference); // f?
        CallFrame* frame = CurrentFrame();
        // Without a self to search, the nil from the registry stays as the pushed value.
        if (lua_isnil(state, -1) && frame != _null && frame->mSelf != _null)
        {
            lua_pop(state, 1);
            if (PushObjectTable(state, frame->mSelf)) // O
            {
                lua_pushlightuserdata(state, reinterpret_cast<void*>(static_cast<std::intptr_t>(reference)));
                lua_rawget(state, -2); // O f?
                lua_remove(state, -2); // f?
            }
            else
            {
                lua_pushnil(state);
            }
        }
        NIMBO_ASSERT_TEXT(lua_type(state, -1) == LUA_TFUNCTION, u"lua_type( mLuaState, -1 ) == LUA_TFUNCTION");
        return;
    }
    default:
        lua_pushnil(state);
        return;
    }
}

struct LuaScriptManager::ReadContext
{
    // Running counts of values and bytes charged so far, compared against the two budgets copied
    // from the manager.
    std::size_t mValues = 0;
    std::size_t mBytes = 0;
    std::size_t mValueBudget = 0;
    std::size_t mByteBudget = 0;
    bool mExceeded = false;
    // The tables being read, outermost first.
    const void* mPath[kMaxValueDepth + 2] = {};

    // Once a budget is passed the exceeded flag latches and nothing clears it, so every later
    // Spend also fails and the whole read winds down.
    bool Spend(std::size_t values, std::size_t bytes)
    {
        mValues += values;
        mBytes += bytes;
        if (mValues > mValueBudget || mBytes > mByteBudget)
            mExceeded = true;
        return !mExceeded;
    }
    // Checks only the tables enclosing the current depth, so a table reached twice through sibling
    // branches is read twice, while one found among its own enclosing tables is treated as a
    // cycle.
    bool OnPath(const void* table, int depth) const
    {
        for (int i = 0; i < depth; ++i)
        {
            if (mPath[i] == table)
                return true;
        }
        return false;
    }
};

bool LuaScriptManager::ReadValue(lua_State* state, int index, Variable& value)
{
    // A Variable for which IsSharedEmpty holds is never written and counts as success.
    if (value.IsSharedEmpty())
        return true;
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(state) + index + 1;
    ReadContext context;
    context.mValueBudget = mConversionValues;
    context.mByteBudget = mConversionBytes;
    // Name, type and numeric key are saved so that a failed read can restore them.
    WideString name = value.Name();
    _dword type = value.Type();
    bool hasNumericKey = value.HasNumericKey();
    double numericKey = value.NumericKey();
    // The stack top is recorded because a read stopped by the budget can leave keys and elements
    // pushed.
    int top = lua_gettop(state);
    ReadNode(context, state, index, value, 0);
    if (!context.mExceeded)
        return true;
    // Reading stops where the budget ran out, possibly deep inside a walk.
    lua_settop(state, top);
    // On failure the Variable keeps its name, type and numeric key but loses any partially read
    // content.
    value.Reset(name.Text(), type);
    if (hasNumericKey)
        value.SetNumericKey(numericKey);
    return false;
}

void LuaScriptManager::ReportOversizedValue()
{
    mLastError =
        StringFormatter::FormatString(u"[LS] Script value too large to convert: more than %d values or %d MiB of text",
                                      static_cast<int>(mConversionValues), static_cast<int>(mConversionBytes >> 20));
    if (mErrorCallback != _null)
        mErrorCallback(mLastError.Text());
    ReportFailure();
}

void LuaScriptManager::ReadNode(ReadContext& context, lua_State* state, int index, Variable& value, int depth)
{
    // An early exit here leaves the Variable untouched; every node, leaf or table, costs one
    // value.
    if (depth > kMaxValueDepth || !lua_checkstack(state, 6) || !context.Spend(1, 0))
        return;
    int luaType = lua_type(state, index);

    _dword preset = value.Type();
    // A declared type wins, and the script value is coerced into it: a kInt target given the
    // string "12" gets 12 through lua_tointeger.
    if (preset != Variable::kAuto && !value.IsArray())
    {
        switch (value.BaseTypeOf())
        {
        case Variable::kBool:
            value.SetBool(lua_toboolean(state, index) != 0);
            return;
        case Variable::kWChar:
        case Variable::kChar:
        case Variable::kShort:
        case Variable::kInt:
        case Variable::kUChar:
        case Variable::kUShort:
            // Sign-extended to 64 bits before being stored, so -1 stays -1 in the wider slot.
            value.SetInteger(static_cast<_qword>(static_cast<std::int64_t>(lua_tointeger(state, index))));
            return;
        case Variable::kInt64:
            value.SetInteger(static_cast<_qword>(TruncateTo64(lua_tonumber(state, index))));
            return;
        case Variable::kUInt64:
            value.SetInteger(TruncateToU64(lua_tonumber(state, index)));
            return;
        case Variable::kUInt:
            value.SetInteger(static_cast<_dword>(TruncateTo64(lua_tonumber(state, index))));
            return;
        case Variable::kFloat:
        case Variable::kDouble:
            value.SetDouble(lua_tonumber(state, index));
            return;
        case Variable::kBuffer: {
            // Only string userdata, strings and numbers fill a buffer; other script types leave it
            // unchanged.
            if (luaType == LUA_TUSERDATA && IsStringUserdata(state, index))
            {
                std::size_t length = lua_objlen(state, index);
                // Lengths above 0x7FFFFFFF are refused because SetBuffer takes an int length.
                if (length <= 0x7FFFFFFF && context.Spend(0, length))
                    value.SetBuffer(lua_touserdata(state, index), static_cast<int>(length));
            }
            else if (luaType == LUA_TSTRING || luaType == LUA_TNUMBER)
            {
                lua_pushvalue(state, index);
                std::size_t length = 0;
                const char* bytes = lua_tolstring(state, -1, &length);
                if (length <= 0x7FFFFFFF && context.Spend(0, length))
                    value.SetBuffer(bytes, static_cast<int>(length));
                lua_pop(state, 1);
            }
            return;
        }
        case Variable::kString: {
            WideString text = TextOf(state, index);
            // Text is charged at sizeof(_char) bytes per unit.
            if (context.Spend(0, sizeof(_char) * static_cast<std::size_t>(text.Length())))
                value.SetString(text.Text(), text.Length());
            return;
        }
        case Variable::kObject:
            value.SetObject(ObjectAt(state, index));
            return;
        default:
            break; // Struct, Function, Nil: the value decides
        }
    }

    // Name and numeric key are saved because Reset is passed only the name; restoreKey puts the
    // numeric key back after a successful read.
    WideString name = value.Name();
    double numericKey = value.NumericKey();
    bool hasNumericKey = value.HasNumericKey();
    auto restoreKey = [&]() {
        if (hasNumericKey)
            value.SetNumericKey(numericKey);
    };

    switch (luaType)
    {
    case LUA_TBOOLEAN:
        value.Reset(name.Text(), Variable::kBool);
        value.SetBool(lua_toboolean(state, index) != 0);
        break;
    case LUA_TLIGHTUSERDATA:
        value.Reset(name.Text(), Variable::kObject);
        // A light userdata is stored as the object pointer itself.
        value.SetObject(lua_touserdata(state, index));
        break;
    case LUA_TNUMBER:
        // Every script number becomes a double, whole or not.
        value.Reset(name.Text(), Variable::kDouble);
        value.SetDouble(lua_tonumber(state, index));
        break;
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, index, &length);
        // The UTF-8 byte count times the unit size bounds the wide text's size, so the budget is
        // charged before converting.
        if (!context.Spend(0, sizeof(_char) * length))
            return;
        WideString wide = Utf8ToWideString(text, length);
        value.Reset(name.Text(), Variable::kString);
        value.SetString(wide.Text(), wide.Length());
        break;
    }
    case LUA_TFUNCTION:
        value.Reset(name.Text(), Variable::kFunction);
        lua_pushvalue(state, index);
        // Each read takes a new registry reference to the function.
        value.SetFunction(luaL_ref(state, LUA_REGISTRYINDEX));
        break;
    case LUA_TTABLE: {
        // A table that carries an object payload is an object.
        if (lua_getmetatable(state, index)) // mt
        {
            // Object tables are recognised by a userdata stored in their metatable under the
            // payload key; such a table is not walked as data.
            lua_pushlightuserdata(state, KeyOf(LuaKeys::kPayload));
            lua_rawget(state, -2); // mt anchor?
            bool isObject = lua_type(state, -1) == LUA_TUSERDATA;
            lua_pop(state, 2);
            if (isObject)
            {
                value.Reset(name.Text(), Variable::kObject);
                value.SetObject(ObjectAt(state, index));
                break;
            }
        }
        // A table met again on its own path closes a cycle: it is cut here,
        // leaving this value unset.
        const void* identity = lua_topointer(state, index);
        // For example, t.self = t reads t once and leaves t.self unset.
        if (context.OnPath(identity, depth))
            return;
        context.mPath[depth] = identity;
        // lua_objlen gives a border of the sequence, which decides the array test together with
        // the pair count.
        std::size_t length = lua_objlen(state, index);
        std::size_t pairs = 0;
        // Counting stops as soon as pairs pass the length: {1,2,3} has length 3 and 3 pairs, so it
        // is an array, while {1,2,x=5} has length 2 and 3 pairs, so it is a struct.
        if (length >= 1)
        {
            lua_pushnil(state);                 // nil
            while (lua_next(state, index) != 0) // key value
            {
                ++pairs;
                lua_pop(state, 1); // key
                if (pairs > length)
                {
                    // Breaking out early leaves lua_next's key on the stack, so it is popped to
                    // keep the stack balanced.
                    lua_pop(state, 1); // more pairs than elements: not an array
                    break;
                }
            }
        }
        // An empty table has length 0 and is read as a struct with no children.
        if (length >= 1 && pairs <= length && length <= 0x7FFFFFFF)
        {
            // Every element costs at least one value: refuse an array larger
            // than what is left before making its elements.
            if (context.mValues + length > context.mValueBudget)
            {
                context.mExceeded = true;
                return;
            }
            value.Reset(name.Text(), Variable::kAuto | Variable::kArrayFlag);
            value.AddElements(static_cast<int>(length));
            for (int i = 0; i < static_cast<int>(length); ++i)
            {
                lua_rawgeti(state, index, i + 1);
                // Element positions are absolute, so nested pushes cannot shift them; a nil hole
                // leaves that child unset.
                ReadNode(context, state, lua_gettop(state), value.ChildAt(i), depth + 1);
                if (context.mExceeded)
                    return;
                // On an early return the element stays pushed; ReadValue's settop removes it.
                lua_pop(state, 1);
            }
            break;
        }
        // Struct children keep the table's traversal order, which lua_next does not fix.
        value.Reset(name.Text(), Variable::kStruct);
        lua_pushnil(state);                 // nil
        while (lua_next(state, index) != 0) // key value
        {
            WideString key = TextOf(state, -2);
            // Keys longer than 1023 units are cut to their first 1023 units; two keys sharing that
            // prefix give children with the same name.
            if (key.Length() > 1023)
                key.Remove(1023);
            if (!context.Spend(0, sizeof(_char) * static_cast<std::size_t>(key.Length())))
                return;
            Variable& child = value.AddChild(key.Text(), Variable::kAuto);
            // Numeric keys are remembered so that PushVariable can write them back as numbers.
            if (lua_type(state, -2) == LUA_TNUMBER)
                child.SetNumericKey(lua_tonumber(state, -2));
            // The value sits at the absolute top, and TextOf read the key from a copy, so lua_next
            // can continue with the key left below it.
            ReadNode(context, state, lua_gettop(state), child, depth + 1);
            if (context.mExceeded)
                return;
            lua_pop(state, 1); // key
        }
        break;
    }
    case LUA_TUSERDATA: {
        // Byte strings kept in userdata that share the string metatable.
        if (!IsStringUserdata(state, index))
            return;
        // Raw userdata bytes are copied as a buffer, within the same 0x7FFFFFFF length cap and
        // byte budget as strings.
        std::size_t length = lua_objlen(state, index);
        if (length > 0x7FFFFFFF || !context.Spend(0, length))
            return;
        value.Reset(name.Text(), Variable::kBuffer);
        value.SetBuffer(lua_touserdata(state, index), static_cast<int>(length));
        break;
    }
    default:
        return;
    }
    // Reached only by the cases that completed a read; every early return skips it and leaves the
    // numeric key as it is.
    restoreKey();
}

} // namespace Nimbo

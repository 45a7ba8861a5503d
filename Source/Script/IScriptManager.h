// The one door through which native code talks to the script engine: running
// chunks, reading and writing script values, exposing native classes,
// objects and functions, calling script functions back, and diagnostics.
//
// Main thread only. Nothing here throws: failures give 0, false, an empty
// text or an empty Variable, plus a "[LS]" log line.
#pragma once

#include "Common/Types.h"
#include "Common/Variable.h"
#include "Common/WideString.h"

struct lua_State;

namespace Nimbo
{

class ByteBuffer;
class ScriptObject;
struct LuaConfigTree;

// A native closure the script engine calls (a lua_CFunction).
using ScriptThunk = int (*)(lua_State* state);
// Receives each captured script error text.
using ScriptErrorCallback = void (*)(const _char* text);

// Result modes of the Run operations.
enum ScriptResultMode
{
    kScriptDiscardResult = 0,
    kScriptConvertResult = 1,
    // The result stays on the Lua stack for the script that called the
    // native function which ran the chunk (see ReturnSelf).
    kScriptLeaveResult = 2,
};

class IScriptManager
{
public:
    virtual ~IScriptManager() = default;

    virtual void SetErrorCallback(ScriptErrorCallback callback) = 0;
    // Adopts `existing` unchanged, or makes a new sandboxed state when null.
    // Returns the state's index.
    virtual int CreateState(lua_State* existing) = 0;
    virtual bool SwitchState(int index) = 0;
    virtual int GetScriptKind() = 0;
    virtual lua_State* GetLuaState() = 0;
    virtual void Startup() = 0;
    virtual void Shutdown() = 0;
    virtual lua_State* GetCurrentState() = 0;

    // Compile without running; the returned registry reference belongs to
    // the caller (release it with Unref). 0 on error.
    virtual int CompileString(const _char* code) = 0;
    virtual int CompileBuffer(const ByteBuffer& buffer) = 0;
    virtual int CompileFile(const _char* path) = 0;

    virtual Variable RunString(const _char* code, const _char* chunkName, int resultMode) = 0;
    // A buffer starting with "LUC1" is a compiled configuration, never Lua.
    virtual Variable RunBuffer(const ByteBuffer& buffer, int resultMode) = 0;
    virtual Variable RunFile(const _char* path, int resultMode) = 0;

    // Without an owner these address globals. Names are UTF-8.
    virtual void SetField(ScriptObject* owner, const char* name, const Variable& value) = 0;
    virtual void SetFieldW(ScriptObject* owner, const _char* name, const Variable& value) = 0;
    virtual Variable GetField(ScriptObject* owner, const char* name) = 0;
    virtual Variable GetFieldW(ScriptObject* owner, const _char* name) = 0;

    // Class registration: everything between BeginClass and EndClass belongs
    // to that class. `constructor` is the thunk stored as the class's `new`.
    virtual void BeginClass(const char* className, ScriptThunk constructor) = 0;
    virtual void EndClass() = 0;
    // Into the class table (static), the instance methods, or - with no
    // class open - the globals.
    virtual void RegisterFunction(const char* name, const void* target, ScriptThunk thunk, bool toClassTable) = 0;
    // An empty name registers the class's catch-all property.
    virtual void RegisterProperty(const char* name, const void* getter, ScriptThunk getterThunk, const void* setter,
                                  ScriptThunk setterThunk, int reserved) = 0;
    virtual void RegisterReadOnlyProperty(const char* name, const void* getter, ScriptThunk getterThunk,
                                          int reserved) = 0;
    virtual void RegisterValue(const char* name, const Variable& value, int reserved, bool toClassTable) = 0;
    virtual void CreateGlobalObject(const char* globalName, const char* className) = 0;

    // Object binding and lifetime.
    virtual ScriptObject* BindObject(const char* className, ScriptObject* object, bool withPeer) = 0;
    virtual void ReleaseBinding(ScriptObject* object) = 0;
    virtual ScriptObject* AttachChild(ScriptObject* owner, ScriptObject* child) = 0;
    virtual ScriptObject* PushRetainRef(ScriptObject* object) = 0;
    virtual void DetachChild(ScriptObject* owner, ScriptObject* child) = 0;
    virtual void PopRetainRef(ScriptObject* object) = 0;
    virtual ScriptObject* AddNativeRef(ScriptObject* object) = 0;
    virtual void ReleaseNativeRef(ScriptObject* object) = 0;

    // Native call protocol. A thunk opens its call with BeginCall on the
    // state it was called on, then reads `self`, the arguments, and ends
    // with one Return operation.
    virtual ScriptObject* GetSelf(int reserved, bool keep) = 0;
    virtual const void* BeginCall(lua_State* state, const void* direct) = 0;
    virtual int ReservedOperation() = 0;

    // Script function references. Keys are small integers chosen by a native
    // class for its event fields, stored in the object's table.
    virtual int MakeFunctionRef(const void* target, ScriptThunk thunk) = 0;
    virtual int StoreArgFunction(ScriptObject* object, int key, int index) = 0;
    virtual int RefArgFunction(int index) = 0;
    virtual void ClearObjectFunction(ScriptObject* object, int* key) = 0;
    virtual void Unref(int* reference) = 0;
    virtual int MoveRefToObject(ScriptObject* object, int key, int reference) = 0;

    // Arguments of the current call (index 0 is the first after `self`).
    // Outside a call or beyond the last argument: 0, false, "" or null.
    virtual int GetArgCount() = 0;
    virtual bool GetArgBool(int index) = 0;
    virtual _word GetArgWChar(int index) = 0;
    virtual std::int8_t GetArgChar(int index) = 0;
    virtual std::int16_t GetArgShort(int index) = 0;
    virtual int GetArgInt(int index) = 0;
    virtual std::int64_t GetArgInt64(int index) = 0;
    virtual _byte GetArgUChar(int index) = 0;
    virtual _word GetArgUShort(int index) = 0;
    virtual _dword GetArgUInt(int index) = 0;
    virtual _qword GetArgUInt64(int index) = 0;
    virtual float GetArgFloat(int index) = 0;
    virtual double GetArgDouble(int index) = 0;
    // Valid until the current call ends.
    virtual const _char* GetArgString(int index) = 0;
    virtual ScriptObject* GetArgObject(int index) = 0;
    // Honours the variable's preset type; Auto lets the value decide.
    virtual void GetArgVariable(int index, Variable& value) = 0;

    // Each ends the current call, delivers a raised error (not returning
    // then), pushes the value and gives the number of Lua results.
    virtual int ReturnVariable(const Variable& value) = 0;
    virtual int ReturnSelf() = 0;
    virtual int ReturnBool(bool value) = 0;
    virtual int ReturnWChar(_word value) = 0;
    virtual int ReturnChar(std::int8_t value) = 0;
    virtual int ReturnShort(std::int16_t value) = 0;
    virtual int ReturnInt(int value) = 0;
    virtual int ReturnInt64(std::int64_t value) = 0;
    virtual int ReturnUChar(_byte value) = 0;
    virtual int ReturnUShort(_word value) = 0;
    virtual int ReturnUInt(_dword value) = 0;
    virtual int ReturnUInt64(_qword value) = 0;
    virtual int ReturnFloat(float value) = 0;
    virtual int ReturnDouble(double value) = 0;
    virtual int ReturnString(const _char* value) = 0;
    virtual int ReturnObject(ScriptObject* object) = 0;
    // Makes the current call fail in the calling script when it ends.
    virtual void RaiseError(const _char* text) = 0;

    // Calls a script function: registry[reference], or with an owner the
    // function stored in the owner's table under the key.
    virtual Variable CallFunction(ScriptObject* owner, int referenceOrKey, const Variable* arguments, int count) = 0;
    virtual Variable CallFunction1(ScriptObject* owner, int referenceOrKey, const Variable& argument) = 0;
    virtual Variable CallFunction0(ScriptObject* owner, int referenceOrKey) = 0;

    // Diagnostics.
    virtual void EnableProfiling(bool enable) = 0;
    virtual void DumpProfile() = 0;
    virtual void SetCostThreshold(int milliseconds) = 0;
    virtual int GetCostThreshold() = 0;
    virtual bool IsProfiling() = 0;
    virtual void ProfileEnter(const void* target) = 0;
    virtual void ProfileLeave() = 0;
    virtual void TrackAllocations(int count) = 0;

    virtual void NotifyError(const _char* text) = 0;
    virtual WideString GetLastError() = 0;
    virtual int CollectGarbage() = 0;
    // Writes a compiled configuration buffer ("LUC1").
    virtual bool SaveConfig(const LuaConfigTree* tree, const _char* name, const _char* path) = 0;
};

} // namespace Nimbo

// Base of every native object that scripts see as a table. The script
// manager binds it to a table (BindObject) and owns the binding record; the
// object and its table then live and die together:
//   - while it is pinned (bound by native code, never handed to a script),
//   - while a script, an owner's table or a retained reference reaches it,
//   - while native code holds a native reference (AddNativeRef);
// once none of these holds, the next full collection deletes the object.
#pragma once

#include "Common/Types.h"

struct lua_State;

namespace Nimbo
{

class IScriptManager;
int ReleaseHook(lua_State* state);
struct ScriptBinding;

class ScriptObject
{
public:
    ScriptObject() = default;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;
    // Releases the binding: the object's table stops naming this object.
    virtual ~ScriptObject();

    ScriptBinding* Binding() const
    {
        return mBinding;
    }
    int ObjectId() const
    {
        return mObjectId;
    }
    // 2 while one of this object's native methods runs, else 0.
    int CallState() const
    {
        return mCallState;
    }

private:
    friend class LuaScriptManager;
    friend int ReleaseHook(lua_State* state);

    ScriptBinding* mBinding = _null;
    int mObjectId = 0;
    int mCallState = 0;
};

} // namespace Nimbo

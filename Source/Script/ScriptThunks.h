// Ready-made thunks for native functions exposed to scripts.
//
// A native target has the form
//     int Target(IScriptManager& manager, ScriptObject* self);
// It reads its arguments through the manager and ends with one Return
// operation, whose result count it returns; returning kNoScriptResult
// instead lets the thunk answer with ReturnSelf (methods without their own
// result then give back their object, so calls chain).
//
// Every thunk opens the call, times it in the profile (ProfileEnter under
// its target) and runs the target. Classes are registered with
// ScriptClassBuilder, which picks the thunk; globals directly:
//     manager.RegisterFunction("print", AsTarget(&Print), &FunctionThunk, false);
#pragma once

#include "Script/IScriptManager.h"

namespace Nimbo
{

constexpr int kNoScriptResult = -1;

using ScriptTarget = int (*)(IScriptManager& manager, ScriptObject* self);
// Creates and returns a new bound object (the class's `new`).
using ScriptFactory = ScriptObject* (*)(IScriptManager& manager);

inline const void* AsTarget(ScriptTarget target)
{
    return reinterpret_cast<const void*>(target);
}

inline const void* AsTarget(ScriptFactory factory)
{
    return reinterpret_cast<const void*>(factory);
}

// Plain functions: no `self`.
int FunctionThunk(lua_State* state);
// Methods and property accessors: run only on a script object.
int MethodThunk(lua_State* state);
// A class's `new`: its target is a ScriptFactory, whose object (or nil) is
// the result.
int ConstructorThunk(lua_State* state);

} // namespace Nimbo

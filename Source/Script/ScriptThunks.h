// Ready-made thunks for native functions exposed to scripts.
//
// A native target has the form
//     int Target(IScriptManager& manager, ScriptObject* self);
// It reads its arguments through the manager and ends with one Return
// operation, whose result count it returns; returning kNoScriptResult
// instead lets the thunk answer with ReturnSelf (methods without their own
// result then give back their object, so calls chain).
//
// A property whose value is a plain int, bool, double or text can instead
// have typed accessors, functions of the object alone:
//     int GetLevel(ScriptObject* self);
//     void SetLevel(ScriptObject* self, int level);
// They take no arguments beyond the value and cannot raise errors, so the
// object's dispatch runs them without the call protocol: a read or write
// costs little more than the interpreter's own metamethod call.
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

template <typename T> using ScriptGetter = T (*)(ScriptObject* self);
template <typename T> using ScriptSetter = void (*)(ScriptObject* self, T value);

template <typename T> const void* AsTarget(ScriptGetter<T> getter)
{
    return reinterpret_cast<const void*>(getter);
}

template <typename T> const void* AsTarget(ScriptSetter<T> setter)
{
    return reinterpret_cast<const void*>(setter);
}

// Plain functions: no `self`.
int FunctionThunk(lua_State* state);
// Methods and property accessors: run only on a script object.
int MethodThunk(lua_State* state);
// A class's `new`: its target is a ScriptFactory, whose object (or nil) is
// the result.
int ConstructorThunk(lua_State* state);

// Typed accessors as closures: how M holds them, how they run while
// profiling (through the call protocol, so they are timed), and how they
// run wherever the dispatch cannot call them directly. Defined for int,
// bool, double and WideString; a setter thunk's result is the object.
template <typename T> int TypedGetterThunk(lua_State* state);
template <typename T> int TypedSetterThunk(lua_State* state);

// Which kind of target a thunk runs, so the dispatch can call the target
// itself: kMethod for MethodThunk, one kind per typed accessor thunk, kOther
// for any other thunk.
enum class ScriptAccessorKind : _byte
{
    kOther,
    kMethod,
    kInt,
    kBool,
    kDouble,
    kText,
};
ScriptAccessorKind GetterKindOf(ScriptThunk thunk);
ScriptAccessorKind SetterKindOf(ScriptThunk thunk);

} // namespace Nimbo

// Registers a native class for scripts the way its declaration reads:
//
//     {
//         ScriptClassBuilder button(manager, "_Button", 30, &MakeButton);
//         button.Property("text", &GetText, &SetText) // read-write
//             .Property("id", &GetId)                 // read-only: no setter
//             .Method("show", &Show)
//             .Function("count", &Count);             // on the class table
//     } // the class is closed here
//
// The builder opens the class (its table, `new` when a factory is given,
// and `typeid` / `typestr` on the class table and on the class metatable),
// registers each member in the order the calls are written, and closes the
// class when it goes out of scope or End() is called. Closing checks that
// the registrations left the Lua stack as they found it: an unbalanced
// stack is an assertion failure with a "[LS]" log line, and the stray
// values are dropped.
//
// Order matters wherever two members share a name: the later registration
// of a method or of a property replaces the earlier one.
#pragma once

#include "Script/ScriptThunks.h"

namespace Nimbo
{

class ScriptClassBuilder
{
public:
    // `factory` makes the object for the class's `new`; null leaves the
    // class without one.
    ScriptClassBuilder(IScriptManager& manager, const char* className, int typeId, ScriptFactory factory);
    ~ScriptClassBuilder();
    ScriptClassBuilder(const ScriptClassBuilder&) = delete;
    ScriptClassBuilder& operator=(const ScriptClassBuilder&) = delete;

    // A property read through `getter` and, when `setter` is given, written
    // through it; without a setter it is read-only (a script's assignment
    // stores a plain field that hides the getter from then on).
    ScriptClassBuilder& Property(const char* name, ScriptTarget getter, ScriptTarget setter = _null);
    // The class's catch-all property: asked for every name nothing else
    // answers, with the name as its first argument. It declines a name by
    // answering nil.
    ScriptClassBuilder& CatchAllProperty(ScriptTarget getter, ScriptTarget setter = _null);
    // An instance method (called as object:name(...)).
    ScriptClassBuilder& Method(const char* name, ScriptTarget target);
    // A function stored on the class table (called as Class.name(...)).
    ScriptClassBuilder& Function(const char* name, ScriptTarget target);

    // Closes the class; false when the registrations left the Lua stack
    // unbalanced. A second call does nothing and gives the first answer.
    bool End();

private:
    bool Accept(const char* name, ScriptTarget target);

    IScriptManager& mManager;
    const char* mClassName;
    lua_State* mState;
    int mStartTop;
    bool mOpen;
    bool mBalanced = true;
};

// Checks that the stack of `state` is back at `expectedTop` after the
// registration of `className`; otherwise reports it (assertion and log line),
// drops values left above `expectedTop`, and gives false.
bool CheckScriptStackBalance(lua_State* state, int expectedTop, const char* className);

} // namespace Nimbo

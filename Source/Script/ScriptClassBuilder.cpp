/*
 * Opens a script class on the manager at construction, passes each member registration through one
 * gate, and closes the class once in End, which the destructor also calls. The Lua stack top is
 * taken before BeginClass, so End compares the stack after EndClass with the state before
 * registration began. Once End has run, members are refused and later End calls repeat the first
 * answer.
 */
#include "Script/ScriptClassBuilder.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/Variable.h"
#include "Script/LuaScriptInternal.h"

namespace Nimbo
{

namespace
{

WideString WideName(const char* name)
{
    // A null name gives an empty string instead of reaching strlen.
    return name != _null ? Utf8ToWideString(name, std::strlen(name)) : WideString();
}

} // namespace

bool CheckScriptStackBalance(lua_State* state, int expectedTop, const char* className)
{
    int top = state != _null ? lua_gettop(state) : expectedTop;
    if (NIMBO_ASSERT_TEXT(top == expectedTop, u"lua_gettop( state ) == expectedTop"))
        return true;
    // The count is the distance either way: expected 3 and found 5 logs 2 value(s) left over.
    Trace(u"[LS] Registering class %ls left the script stack unbalanced (%d value(s) %ls)", WideName(className).Text(),
          top > expectedTop ? top - expectedTop : expectedTop - top, top > expectedTop ? u"left over" : u"missing");
    // Values a registration left behind would shift every later stack
    // position the host relies on; values taken away cannot be put back.
    if (top > expectedTop)
        lua_settop(state, expectedTop);
    return false;
}

ScriptClassBuilder::ScriptClassBuilder(IScriptManager& manager, const char* className, int typeId,
                                       ScriptFactory factory)
    : mManager(manager), mClassName(className), mState(manager.GetLuaState()),
      mStartTop(mState != _null ? lua_gettop(mState) : 0), mOpen(className != _null)
{
    // A null class name leaves mOpen false, so End skips EndClass, matching the BeginClass that
    // never ran.
    if (!NIMBO_ASSERT_TEXT(className != _null, u"className != _null"))
        return;
    mManager.BeginClass(className, _null);
    if (factory != _null)
        mManager.RegisterFunction("new", AsTarget(factory), &ConstructorThunk, true);

    // Both the class and each of its instances answer `typeid` and `typestr`.
    Variable id(u"", Variable::kInt);
    // Widening through int64 sign-extends: a typeId of -1 becomes a 64-bit -1, not 4294967295.
    id.SetInteger(static_cast<_qword>(static_cast<std::int64_t>(typeId)));
    Variable text(u"", Variable::kString);
    WideString name = WideName(className);
    text.SetString(name.Text(), name.Length());
    for (bool toClassTable : {true, false})
    {
        mManager.RegisterValue("typeid", id, 0, toClassTable);
        mManager.RegisterValue("typestr", text, 0, toClassTable);
    }
}

ScriptClassBuilder::~ScriptClassBuilder()
{
    End();
}

bool ScriptClassBuilder::Accept(const char* name, ScriptTarget target)
{
    // After End, or with a null name or target, the assertion fires and the member is skipped
    // while the chain still returns *this.
    if (!NIMBO_ASSERT_TEXT(mOpen, u"mOpen"))
        return false;
    return NIMBO_ASSERT_TEXT(name != _null && target != _null, u"name != _null && target != _null");
}

ScriptClassBuilder& ScriptClassBuilder::Property(const char* name, ScriptTarget getter, ScriptTarget setter)
{
    // An empty name would make the catch-all property: that has to be asked
    // for by name.
    if (!Accept(name, getter) || !NIMBO_ASSERT_TEXT(name[0] != 0, u"name[0] != 0"))
        return *this;
    // Both accessors go through MethodThunk, so they run only with a script object as self.
    if (setter == _null)
        mManager.RegisterReadOnlyProperty(name, AsTarget(getter), &MethodThunk, 0);
    else
        mManager.RegisterProperty(name, AsTarget(getter), &MethodThunk, AsTarget(setter), &MethodThunk, 0);
    return *this;
}

ScriptClassBuilder& ScriptClassBuilder::CatchAllProperty(ScriptTarget getter, ScriptTarget setter)
{
    if (!Accept("", getter))
        return *this;
    if (setter == _null)
        mManager.RegisterReadOnlyProperty("", AsTarget(getter), &MethodThunk, 0);
    else
        mManager.RegisterProperty("", AsTarget(getter), &MethodThunk, AsTarget(setter), &MethodThunk, 0);
    return *this;
}

ScriptClassBuilder& ScriptClassBuilder::Method(const char* name, ScriptTarget target)
{
    if (Accept(name, target))
        mManager.RegisterFunction(name, AsTarget(target), &MethodThunk, false);
    return *this;
}

ScriptClassBuilder& ScriptClassBuilder::Function(const char* name, ScriptTarget target)
{
    if (Accept(name, target))
        mManager.RegisterFunction(name, AsTarget(target), &FunctionThunk, true);
    return *this;
}

bool ScriptClassBuilder::End()
{
    if (!mOpen)
        return mBalanced;
    // Cleared before EndClass so the destructor's End after an explicit End neither closes twice
    // nor rechecks the stack.
    mOpen = false;
    mManager.EndClass();
    mBalanced = CheckScriptStackBalance(mState, mStartTop, mClassName);
    return mBalanced;
}

} // namespace Nimbo

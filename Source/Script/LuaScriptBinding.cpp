// Class tables, object tables and the lifetime of bound native objects.
#include <cstring>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"

namespace Nimbo
{

namespace
{

const char kAnchorMetatable[] = "Nimbo.ScriptAnchor";
// T[light userdata 1] names the class metatable M of a members table T.
void* const kMembersMetaKey = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));

ScriptAnchor* AnchorOf(lua_State* state, int metatableIndex)
{
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPayload));
    lua_rawget(state, metatableIndex); // anchor?
    ScriptAnchor* anchor = _null;
    if (lua_type(state, -1) == LUA_TUSERDATA && lua_objlen(state, -1) == sizeof(ScriptAnchor))
    {
        anchor = static_cast<ScriptAnchor*>(lua_touserdata(state, -1));
        if (anchor->mTag != kObjectTag)
            anchor = _null;
    }
    lua_pop(state, 1);
    return anchor;
}

// Pushes the registry table behind `reference` of the state record that
// owns `state`'s registry.
void PushRegistryRef(lua_State* state, int reference)
{
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
}

} // namespace

ScriptObject::~ScriptObject()
{
    if (mBinding != _null && mBinding->mManager != _null)
        mBinding->mManager->ReleaseBinding(this);
}

ScriptObject* ObjectAt(lua_State* state, int index)
{
    if (lua_type(state, index) != LUA_TTABLE || !lua_getmetatable(state, index)) // mt
        return _null;
    ScriptAnchor* anchor = AnchorOf(state, lua_gettop(state));
    lua_pop(state, 1);
    return anchor != _null ? anchor->mObject : _null;
}

void PushClassMeta(lua_State* state, int index)
{
    if (!lua_getmetatable(state, index)) // mt
    {
        lua_pushnil(state);
        return;
    }
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_rawget(state, -2); // mt M
    lua_remove(state, -2); // M
}

// __index of an object table, after the raw lookup in the table missed:
// the peer table, the class's methods, then the property getters.
int GetterDispatch(lua_State* state)
{
    if (!lua_istable(state, 1) || !lua_getmetatable(state, 1)) // O key mt
        return 0;
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_rawget(state, 3); // O key mt M
    if (!lua_istable(state, 4))
        return 0;
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
    lua_rawget(state, 3); // O key mt M P?
    if (lua_istable(state, 5))
    {
        lua_pushvalue(state, 2);
        lua_rawget(state, 5); // ... P v
        if (!lua_isnil(state, -1))
            return 1;
        lua_pop(state, 1);
    }
    lua_pop(state, 1); // O key mt M
    lua_pushvalue(state, 2);
    lua_rawget(state, 4); // O key mt M v
    if (!lua_isnil(state, -1))
        return 1;
    lua_pop(state, 1);

    lua_pushvalue(state, 2);
    const char* key = lua_tolstring(state, -1, _null); // O key mt M keytext
    bool catchAll = true;
    if (key != _null)
    {
        lua_pushlightuserdata(state, const_cast<char*>(key));
        lua_rawget(state, 4); // ... getter?
        if (lua_isfunction(state, -1))
        {
            lua_pushvalue(state, 1);
            lua_call(state, 1, 1);
            return 1;
        }
        lua_pop(state, 1);
    }
    if (catchAll)
    {
        lua_pushlightuserdata(state, const_cast<void*>(lua_topointer(state, 4)));
        lua_rawget(state, 4); // ... getter?
        if (lua_isfunction(state, -1))
        {
            lua_pushvalue(state, 1);
            lua_pushvalue(state, 2);
            lua_call(state, 2, 1);
            return 1;
        }
    }
    return 0;
}

// __newindex of an object table: a property setter, else a raw store into
// the peer table or the object table.
int SetterDispatch(lua_State* state)
{
    lua_settop(state, 3); // O key value
    if (!lua_istable(state, 1))
        return 0;
    bool haveMeta = lua_getmetatable(state, 1) != 0; // O key value mt?
    if (!haveMeta)
        lua_pushnil(state);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    if (haveMeta)
        lua_rawget(state, 4); // O key value mt M?
    else
        lua_pushnil(state), lua_remove(state, -2);
    if (lua_istable(state, 5))
    {
        // A number key becomes its text here, and is stored as that text.
        const char* key = lua_tolstring(state, 2, _null);
        bool catchAll = false;
        if (key != _null)
            lua_pushlightuserdata(state, SetterKey(key));
        else
            lua_pushnil(state);
        if (key != _null)
            lua_rawget(state, 5); // ... setter?
        if (!lua_isfunction(state, -1))
        {
            lua_pop(state, 1);
            lua_pushlightuserdata(state, SetterKey(lua_topointer(state, 5)));
            lua_rawget(state, 5);
            catchAll = true;
        }
        if (lua_isfunction(state, -1))
        {
            lua_pushvalue(state, 1);
            if (catchAll)
                lua_pushvalue(state, 2);
            lua_pushvalue(state, 3);
            lua_call(state, catchAll ? 3 : 2, 1);
            if (!lua_isnil(state, -1))
                return 0;
        }
        lua_pop(state, 1);
    }
    int target = 1;
    if (haveMeta)
    {
        lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
        lua_rawget(state, 4); // ... P?
        if (lua_istable(state, -1))
            target = lua_gettop(state);
    }
    lua_pushvalue(state, 2);
    lua_pushvalue(state, 3);
    lua_rawset(state, target);
    return 0;
}

int TextDispatch(lua_State* state)
{
    PushClassMeta(state, 1); // O M?
    if (lua_istable(state, -1))
    {
        lua_getfield(state, -1, "tostring"); // O M f?
        if (lua_isfunction(state, -1))
        {
            lua_pushvalue(state, 1);
            lua_call(state, 1, 1);
            return 1;
        }
        lua_pop(state, 1);
    }
    lua_pop(state, 1);
    const void* object = ObjectAt(state, 1);
    std::string text = WideToUtf8String(StringFormatter::FormatString(u"table: 0x%p", object).Text());
    lua_pushlstring(state, text.data(), text.size());
    return 1;
}

// __index of the class base metatable: members a script or the native
// class stored on the class.
int ClassTableIndex(lua_State* state)
{
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassSlots));
    lua_rawget(state, LUA_REGISTRYINDEX); // K key slots
    lua_pushvalue(state, 1);
    lua_rawget(state, -2); // K key slots T?
    if (!lua_istable(state, -1))
        return 0;
    lua_pushvalue(state, 2);
    lua_rawget(state, -2);
    return 1;
}

// __newindex of the class base metatable: a member assigned to a class
// becomes a member of every instance, existing and future.
int ClassTableStore(lua_State* state)
{
    lua_settop(state, 3); // K key value
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassSlots));
    lua_rawget(state, LUA_REGISTRYINDEX); // K key value slots
    lua_pushvalue(state, 1);
    lua_rawget(state, 4); // K key value slots T?
    if (!lua_istable(state, 5))
    {
        lua_settop(state, 3);
        lua_rawset(state, 1);
        return 0;
    }
    lua_pushvalue(state, 2);
    lua_pushvalue(state, 3);
    lua_rawset(state, 5);
    lua_pushlightuserdata(state, kMembersMetaKey);
    lua_rawget(state, 5); // ... T M?
    if (lua_istable(state, -1))
    {
        lua_pushvalue(state, 2);
        lua_pushvalue(state, 3);
        lua_rawset(state, -3);
    }
    return 0;
}

// __gc of an object's anchor: its table became unreachable. Objects that
// native code still holds (only possible while the state closes) are just
// unbound; the others are deleted.
int ReleaseHook(lua_State* state)
{
    auto* anchor = static_cast<ScriptAnchor*>(lua_touserdata(state, 1));
    if (anchor == _null || anchor->mObject == _null)
        return 0;
    ScriptObject* object = anchor->mObject;
    anchor->mObject = _null;
    ScriptBinding* binding = object->mBinding;
    if (binding == _null)
        return 0;
    bool held = binding->mPinned != 0 || binding->mNativeReferences > 0;
    binding->mAnchor = _null;
    object->mBinding = _null;
    delete binding;
    if (!held)
        delete object;
    return 0;
}

// ---------------------------------------------------------------------------

WideString LuaScriptManager::ClassNameW() const
{
    return mClassName != _null ? Utf8ToWideString(mClassName, std::strlen(mClassName)) : WideString();
}

bool LuaScriptManager::PushObjectTable(lua_State* state, ScriptObject* object)
{
    if (object == _null || object->mBinding == _null)
        return false;
    ScriptBinding* binding = object->mBinding;
    lua_State* home = binding->mState;
    int objectsRef = 0;
    for (const StateRecord& record : mStates)
    {
        if (record.mState == home)
            objectsRef = record.mObjectsRef;
    }
    if (objectsRef == 0)
        return false;
    PushRegistryRef(state, objectsRef); // objects
    lua_pushlightuserdata(state, object);
    lua_rawget(state, -2); // objects O?
    lua_remove(state, -2); // O?
    if (!lua_istable(state, -1))
    {
        lua_pop(state, 1);
        return false;
    }
    return true;
}

void LuaScriptManager::Unpin(ScriptObject* object)
{
    ScriptBinding* binding = object != _null ? object->mBinding : _null;
    if (binding == _null || !binding->mPinned)
        return;
    for (const StateRecord& record : mStates)
    {
        if (record.mState != binding->mState)
            continue;
        PushRegistryRef(record.mState, record.mPinnedRef); // pinned
        lua_pushlightuserdata(record.mState, object);
        lua_pushnil(record.mState);
        lua_rawset(record.mState, -3);
        lua_pop(record.mState, 1);
    }
    binding->mPinned = 0;
}

void LuaScriptManager::BeginClass(const char* className, ScriptThunk constructor)
{
    if (!NIMBO_ASSERT_TEXT(mClassName == _null, u"mClassName == _null"))
        EndClass();
    if (className == _null)
        return;
    lua_State* state = mLuaState;
    std::size_t length = std::strlen(className);
    mClassName = new char[length + 1];
    std::memcpy(mClassName, className, length + 1);

    lua_newtable(state); // K
    if (constructor != _null)
    {
        lua_pushlightuserdata(state, reinterpret_cast<void*>(constructor));
        lua_pushcclosure(state, constructor, 1); // K new
        lua_setfield(state, -2, "new");          // K
    }
    lua_pushstring(state, className);
    lua_pushvalue(state, -2);
    lua_rawset(state, LUA_GLOBALSINDEX); // K

    luaL_newmetatable(state, className);    // K M
    lua_pushcfunction(state, GetterDispatch);
    lua_setfield(state, -2, "__index");
    lua_pushcfunction(state, SetterDispatch);
    lua_setfield(state, -2, "__newindex");
    lua_pushcfunction(state, TextDispatch);
    lua_setfield(state, -2, "__tostring");
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, "__metatable"); // K M

    PushRegistryRef(state, mClassBaseRef);  // K M base
    lua_setmetatable(state, -3);            // K M
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassSlots));
    lua_rawget(state, LUA_REGISTRYINDEX);   // K M slots
    lua_pushvalue(state, -3);               // K M slots K
    lua_newtable(state);                    // K M slots K T
    lua_pushlightuserdata(state, kMembersMetaKey);
    lua_pushvalue(state, -5);               // K M slots K T 1 M
    lua_rawset(state, -3);                  // K M slots K T
    lua_rawset(state, -3);                  // K M slots
    lua_pop(state, 1);                      // K M
    lua_remove(state, -2);                  // M

    if (mProfiling)
        MakeNativeRecord(StringFormatter::FormatString(u"%ls.%ls", ClassNameW().Text(), u"new"),
                         reinterpret_cast<const void*>(constructor));
}

void LuaScriptManager::EndClass()
{
    if (!NIMBO_ASSERT_TEXT(mClassName != _null, u"mClassName != _null"))
        return;
    if (NIMBO_ASSERT_TEXT(lua_type(mLuaState, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE"))
        lua_pop(mLuaState, 1);
    delete[] mClassName;
    mClassName = _null;
}

void LuaScriptManager::RegisterFunction(const char* name, const void* target, ScriptThunk thunk, bool toClassTable)
{
    if (name == _null || thunk == _null)
        return;
    lua_State* state = mLuaState;
    if (toClassTable && !NIMBO_ASSERT_TEXT(mClassName != _null, u"mClassName != _null"))
        return;
    lua_pushlightuserdata(state, const_cast<void*>(target));
    lua_pushcclosure(state, thunk, 1); // [M] f
    WideString wideName = Utf8ToWideString(name, std::strlen(name));
    if (mClassName == _null)
    {
        lua_pushstring(state, name);
        lua_insert(state, -2);
        lua_rawset(state, LUA_GLOBALSINDEX);
        if (mProfiling)
            MakeNativeRecord(wideName, target);
        return;
    }
    if (!NIMBO_ASSERT_TEXT(lua_type(state, -2) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE"))
    {
        lua_pop(state, 1);
        return;
    }
    if (toClassTable)
    {
        lua_getfield(state, -2, "__metatable"); // M f K
        lua_pushstring(state, name);
        lua_pushvalue(state, -3);               // M f K name f
        lua_rawset(state, -3);                  // M f K
        lua_pop(state, 2);                      // M
    }
    else
    {
        lua_pushstring(state, name);
        lua_insert(state, -2);  // M name f
        lua_rawset(state, -3);  // M
    }
    if (mProfiling)
        MakeNativeRecord(StringFormatter::FormatString(u"%ls.%ls", ClassNameW().Text(), wideName.Text()), target);
}

void LuaScriptManager::RegisterProperty(const char* name, const void* getter, ScriptThunk getterThunk,
                                        const void* setter, ScriptThunk setterThunk, int)
{
    lua_State* state = mLuaState;
    if (!NIMBO_ASSERT_TEXT(mClassName != _null, u"mClassName != _null") ||
        !NIMBO_ASSERT_TEXT(lua_type(state, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE"))
        return;
    const void* key;
    WideString wideName;
    if (name != _null && name[0] != 0)
    {
        // The interned string's address is the key; the reference keeps the
        // string (and so the address) alive.
        lua_pushstring(state, name); // M name
        key = lua_tostring(state, -1);
        luaL_ref(state, LUA_REGISTRYINDEX); // M
        wideName = Utf8ToWideString(name, std::strlen(name));
    }
    else
    {
        key = lua_topointer(state, -1);
    }
    if (getterThunk != _null)
    {
        lua_pushlightuserdata(state, const_cast<void*>(key));
        lua_pushlightuserdata(state, const_cast<void*>(getter));
        lua_pushcclosure(state, getterThunk, 1); // M key get
        lua_rawset(state, -3);                   // M
        if (mProfiling)
            MakeNativeRecord(
                StringFormatter::FormatString(u"%ls.%ls(%ls)", ClassNameW().Text(), wideName.Text(), u"get"), getter);
    }
    if (setterThunk != _null)
    {
        lua_pushlightuserdata(state, SetterKey(key));
        lua_pushlightuserdata(state, const_cast<void*>(setter));
        lua_pushcclosure(state, setterThunk, 1);
        lua_rawset(state, -3);
        if (mProfiling)
            MakeNativeRecord(
                StringFormatter::FormatString(u"%ls.%ls(%ls)", ClassNameW().Text(), wideName.Text(), u"set"), setter);
    }
}

void LuaScriptManager::RegisterReadOnlyProperty(const char* name, const void* getter, ScriptThunk getterThunk,
                                                int reserved)
{
    RegisterProperty(name, getter, getterThunk, _null, _null, reserved);
}

void LuaScriptManager::RegisterValue(const char* name, const Variable& value, int, bool toClassTable)
{
    if (name == _null)
        return;
    lua_State* state = mLuaState;
    if (mClassName == _null)
    {
        lua_pushstring(state, name);
        PushVariable(state, value);
        lua_rawset(state, LUA_GLOBALSINDEX);
        return;
    }
    if (!NIMBO_ASSERT_TEXT(lua_type(state, -1) == LUA_TTABLE, u"lua_type( mLuaState, -1 ) == LUA_TTABLE"))
        return;
    if (toClassTable)
        lua_getfield(state, -1, "__metatable"); // M K
    else
        lua_pushvalue(state, -1); // M M
    lua_pushstring(state, name);
    PushVariable(state, value); // M t name value
    lua_rawset(state, -3);      // M t
    lua_pop(state, 1);
}

void LuaScriptManager::CreateGlobalObject(const char* globalName, const char* className)
{
    if (globalName == _null || className == _null)
        return;
    lua_State* state = mLuaState;
    int top = lua_gettop(state);
    lua_pushstring(state, className);
    lua_rawget(state, LUA_GLOBALSINDEX); // K?
    if (!lua_istable(state, -1))
    {
        lua_settop(state, top);
        return;
    }
    lua_getfield(state, -1, "new"); // K new
    lua_remove(state, -2);          // new
    if (!lua_isfunction(state, -1))
    {
        lua_settop(state, top);
        return;
    }
    if (!ProtectedCall(0)) // object
    {
        CaptureError();
        ReportFailure();
        lua_settop(state, top);
        return;
    }
    lua_pushstring(state, globalName);
    lua_insert(state, -2);
    lua_rawset(state, LUA_GLOBALSINDEX);
    lua_settop(state, top);
}

ScriptObject* LuaScriptManager::BindObject(const char* className, ScriptObject* object, bool withPeer)
{
    if (object == _null || object->mBinding != _null || className == _null)
        return object;
    lua_State* state = mLuaState;
    int top = lua_gettop(state);
    luaL_getmetatable(state, className); // M?
    if (!lua_istable(state, -1))
    {
        Trace(u"[LS] Can't bind an object to the unknown class %ls",
              Utf8ToWideString(className, std::strlen(className)).Text());
        lua_settop(state, top);
        return object;
    }
    int meta = lua_gettop(state);
    lua_newtable(state); // M O
    int table = lua_gettop(state);
    lua_createtable(state, 0, 8); // M O mt
    int objectMeta = lua_gettop(state);
    static const char* const kCopied[] = {"__index", "__newindex", "__tostring", "__metatable"};
    for (const char* field : kCopied)
    {
        lua_getfield(state, meta, field);
        lua_setfield(state, objectMeta, field);
    }
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_pushvalue(state, meta);
    lua_rawset(state, objectMeta);

    auto* anchor = static_cast<ScriptAnchor*>(lua_newuserdata(state, sizeof(ScriptAnchor))); // M O mt U
    anchor->mTag = kObjectTag;
    anchor->mObject = object;
    luaL_getmetatable(state, kAnchorMetatable);
    lua_setmetatable(state, -2);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPayload));
    lua_insert(state, -2);
    lua_rawset(state, objectMeta); // M O mt
    if (withPeer)
    {
        lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
        lua_newtable(state);
        lua_rawset(state, objectMeta);
    }
    lua_setmetatable(state, table); // M O

    PushRegistryRef(state, mObjectsRef); // M O objects
    lua_pushlightuserdata(state, object);
    lua_pushvalue(state, table);
    lua_rawset(state, -3);
    lua_pop(state, 1);
    PushRegistryRef(state, mPinnedRef); // M O pinned
    lua_pushlightuserdata(state, object);
    lua_pushvalue(state, table);
    lua_rawset(state, -3);
    lua_settop(state, top);

    auto* binding = new ScriptBinding();
    binding->mManager = this;
    binding->mState = state;
    binding->mAnchor = anchor;
    binding->mPinned = 1;
    binding->mHasPeer = withPeer ? 1 : 0;
    object->mBinding = binding;
    return object;
}

void LuaScriptManager::ReleaseBinding(ScriptObject* object)
{
    ScriptBinding* binding = object != _null ? object->mBinding : _null;
    if (binding == _null)
        return;
    object->mBinding = _null;
    if (binding->mAnchor != _null)
        binding->mAnchor->mObject = _null;
    // The table may outlive the object: it must stop naming it.
    for (const StateRecord& record : mStates)
    {
        if (record.mState != binding->mState)
            continue;
        lua_State* state = record.mState;
        PushRegistryRef(state, record.mObjectsRef);
        lua_pushlightuserdata(state, object);
        lua_pushnil(state);
        lua_rawset(state, -3);
        lua_pop(state, 1);
        PushRegistryRef(state, record.mPinnedRef);
        lua_pushlightuserdata(state, object);
        lua_pushnil(state);
        lua_rawset(state, -3);
        lua_pop(state, 1);
        if (binding->mNativeAnchorRef != 0)
            luaL_unref(state, LUA_REGISTRYINDEX, binding->mNativeAnchorRef);
        while (!binding->mRetainedRefs.IsEmpty())
            luaL_unref(state, LUA_REGISTRYINDEX, binding->mRetainedRefs.Pop());
    }
    delete binding;
}

ScriptObject* LuaScriptManager::AttachChild(ScriptObject* owner, ScriptObject* child)
{
    if (owner == _null || child == _null || child->mBinding == _null)
        return _null;
    lua_State* state = mLuaState;
    if (!PushObjectTable(state, owner)) // O
        return _null;
    lua_pushlightuserdata(state, child);
    if (!PushObjectTable(state, child)) // O key C
    {
        lua_pop(state, 2);
        return _null;
    }
    lua_rawset(state, -3);
    lua_pop(state, 1);
    Unpin(child);
    return child;
}

void LuaScriptManager::DetachChild(ScriptObject* owner, ScriptObject* child)
{
    if (owner == _null || child == _null)
        return;
    lua_State* state = mLuaState;
    if (PushObjectTable(state, owner)) // O
    {
        lua_pushlightuserdata(state, child);
        lua_pushnil(state);
        lua_rawset(state, -3);
        lua_pop(state, 1);
    }
    Unpin(child);
}

ScriptObject* LuaScriptManager::PushRetainRef(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null || !PushObjectTable(mLuaState, object))
        return object;
    object->mBinding->mRetainedRefs.Push(luaL_ref(mLuaState, LUA_REGISTRYINDEX));
    return object;
}

void LuaScriptManager::PopRetainRef(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null || object->mBinding->mRetainedRefs.IsEmpty())
        return;
    luaL_unref(mLuaState, LUA_REGISTRYINDEX, object->mBinding->mRetainedRefs.Pop());
}

// Stock Lua cannot ask a weak table whether to drop an entry, so a native
// reference holds the table with a registry reference instead.
ScriptObject* LuaScriptManager::AddNativeRef(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null)
        return object;
    ScriptBinding* binding = object->mBinding;
    if (binding->mNativeReferences++ == 0 && PushObjectTable(mLuaState, object))
        binding->mNativeAnchorRef = luaL_ref(mLuaState, LUA_REGISTRYINDEX);
    return object;
}

void LuaScriptManager::ReleaseNativeRef(ScriptObject* object)
{
    if (object == _null || object->mBinding == _null)
        return;
    ScriptBinding* binding = object->mBinding;
    if (binding->mNativeReferences == 0)
        return;
    if (--binding->mNativeReferences == 0 && binding->mNativeAnchorRef != 0)
    {
        luaL_unref(mLuaState, LUA_REGISTRYINDEX, binding->mNativeAnchorRef);
        binding->mNativeAnchorRef = 0;
    }
}

} // namespace Nimbo

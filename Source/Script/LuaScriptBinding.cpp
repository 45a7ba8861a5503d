// Class tables, object tables and the lifetime of bound native objects.
#include <cstring>

#include "Common/Assert.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Script/LuaScriptInternal.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

namespace
{

const char kAnchorMetatable[] = "Nimbo.ScriptAnchor";
// T[light userdata 1] names the class metatable M of a members table T.
void* const kMembersMetaKey = reinterpret_cast<void*>(static_cast<std::uintptr_t>(1));

// The metamethods of M that every instance answers as its own: each object
// table has a metatable of its own (payload, dispatch closures), which holds
// M's values of these names, set when the object is bound and again whenever
// a script assigns one of them to the class.
const char* const kInstanceMetamethods[] = {"__tostring", "__metatable", "__eq",  "__lt",  "__le",
                                            "__concat",   "__add",       "__sub", "__mul", "__div",
                                            "__mod",      "__pow",       "__unm", "__len", "__call"};

bool IsInstanceMetamethod(lua_State* state, int index)
{
    if (lua_type(state, index) != LUA_TSTRING)
        return false;
    const char* name = lua_tostring(state, index);
    for (const char* metamethod : kInstanceMetamethods)
    {
        if (std::strcmp(name, metamethod) == 0)
            return true;
    }
    return false;
}

// Pushes the registry table behind `reference` of the state record that
// owns `state`'s registry.
void PushRegistryRef(lua_State* state, int reference)
{
    lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
}

#if defined(__GNUC__)
#define NIMBO_NOINLINE __attribute__((noinline))
#else
#define NIMBO_NOINLINE
#endif

int AbsoluteIndex(lua_State* state, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(state) + index + 1;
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
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPayload));
    lua_rawget(state, -2); // mt anchor?
    auto* anchor = static_cast<ScriptAnchor*>(lua_touserdata(state, -1));
    lua_pop(state, 2);
    return anchor != _null && anchor->mTag == kObjectTag ? anchor->mObject : _null;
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

ScriptClassInfo::Property& ScriptClassInfo::Add(const void* name)
{
    if (Property* found = Find(name))
        return *found;
    if (name == _null)
        return mCatchAll; // never reached by the dispatch functions' lookups
    // Keep at least half of the slots free.
    if (mSlots == _null || (mCount + 1) * 2 > static_cast<int>(mMask + 1))
    {
        Property* old = mSlots;
        mLast = _null;
        _dword oldSize = mSlots != _null ? mMask + 1 : 0;
        _dword size = oldSize != 0 ? oldSize * 2 : 16;
        mSlots = new Property[size];
        mMask = size - 1;
        mCount = 0;
        for (_dword i = 0; i < oldSize; ++i)
        {
            if (old[i].mName != _null)
                Add(old[i].mName) = old[i];
        }
        delete[] old;
    }
    _dword slot = Slot(name);
    while (mSlots[slot].mName != _null)
        slot = (slot + 1) & mMask;
    ++mCount;
    mSlots[slot].mName = name;
    return mSlots[slot];
}

void NoteClassMember(lua_State* state, int metaIndex, int keyIndex)
{
    metaIndex = AbsoluteIndex(state, metaIndex);
    keyIndex = AbsoluteIndex(state, keyIndex);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassInfo));
    lua_rawget(state, metaIndex); // info?
    auto* info = static_cast<ScriptClassInfo*>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    if (info == _null)
        return;
    int type = lua_type(state, keyIndex);
    if (type == LUA_TLIGHTUSERDATA)
    {
        // Could be an accessor key: M no longer matches its record.
        info->mMirrorsMeta = false;
        return;
    }
    ScriptClassInfo::Property* property = type == LUA_TSTRING ? info->Find(lua_topointer(state, keyIndex)) : _null;
    if (property == _null)
        return;
    lua_pushvalue(state, keyIndex);
    lua_rawget(state, metaIndex); // member?
    property->mShadowed = !lua_isnil(state, -1);
    property->Refresh();
    lua_pop(state, 1);
}

namespace
{

// Upvalues of the __index / __newindex closures of an object table: they
// reach the class metatable M, the payload anchor and the peer table without
// a lookup.
const int kMetaUpvalue = lua_upvalueindex(1);
const int kAnchorUpvalue = lua_upvalueindex(2);
const int kPeerUpvalue = lua_upvalueindex(3);

bool IsTyped(ScriptAccessorKind kind)
{
    return kind >= ScriptAccessorKind::kInt;
}

// Runs the typed getter of a named property and pushes its value, the way
// its closure would. The int case is the common one and stays inline; the
// others would give the dispatch functions a large frame.
NIMBO_NOINLINE int PushTypedValue(lua_State* state, const ScriptClassInfo::Property& property, ScriptObject* self)
{
    switch (property.mGetterKind)
    {
    case ScriptAccessorKind::kBool:
        lua_pushboolean(state, reinterpret_cast<ScriptGetter<bool>>(const_cast<void*>(property.mGetter))(self) ? 1 : 0);
        break;
    case ScriptAccessorKind::kDouble:
        lua_pushnumber(state, reinterpret_cast<ScriptGetter<double>>(const_cast<void*>(property.mGetter))(self));
        break;
    default: {
        std::string text = WideToUtf8String(
            reinterpret_cast<ScriptGetter<WideString>>(const_cast<void*>(property.mGetter))(self).Text());
        lua_pushlstring(state, text.data(), text.size());
        break;
    }
    }
    return 1;
}

inline int RunTypedGetter(lua_State* state, const ScriptClassInfo::Property& property, ScriptObject* self)
{
    if (property.mGetterKind != ScriptAccessorKind::kInt)
        return PushTypedValue(state, property, self);
    lua_pushinteger(state, static_cast<lua_Integer>(
                               reinterpret_cast<ScriptGetter<int>>(const_cast<void*>(property.mGetter))(self)));
    return 1;
}

// Runs the typed setter of a named property with the value at position 3,
// read the way its closure would read it.
NIMBO_NOINLINE void TakeTypedValue(lua_State* state, const ScriptClassInfo::Property& property, ScriptObject* self)
{
    switch (property.mSetterKind)
    {
    case ScriptAccessorKind::kBool:
        reinterpret_cast<ScriptSetter<bool>>(const_cast<void*>(property.mSetter))(self, lua_toboolean(state, 3) != 0);
        break;
    case ScriptAccessorKind::kDouble:
        reinterpret_cast<ScriptSetter<double>>(const_cast<void*>(property.mSetter))(self, lua_tonumber(state, 3));
        break;
    default:
        reinterpret_cast<ScriptSetter<WideString>>(const_cast<void*>(property.mSetter))(
            self, LuaScriptManager::TextOf(state, 3));
        break;
    }
}

inline void RunTypedSetter(lua_State* state, const ScriptClassInfo::Property& property, ScriptObject* self)
{
    if (property.mSetterKind != ScriptAccessorKind::kInt)
        return TakeTypedValue(state, property, self);
    reinterpret_cast<ScriptSetter<int>>(const_cast<void*>(property.mSetter))(self,
                                                                             static_cast<int>(lua_tointeger(state, 3)));
}

// Calls the accessor closure on the top of the stack with the object table
// (position 1) and the values at positions first..last; one result.
int CallAccessor(lua_State* state, int first, int last)
{
    lua_pushvalue(state, 1);
    for (int position = first; position <= last; ++position)
        lua_pushvalue(state, position);
    lua_call(state, last - first + 2, 1);
    return 1;
}

// Getter of (O, key) after the raw lookups missed: the getter closure in M
// under the key text's interned address (lua_tolstring, so a number key is
// looked up by its text), else the catch-all getter.
int CallGetter(lua_State* state, int meta)
{
    const char* key = lua_tolstring(state, 2, _null);
    if (key != _null)
    {
        lua_pushlightuserdata(state, const_cast<char*>(key));
        lua_rawget(state, meta);
        if (lua_isfunction(state, -1))
            return CallAccessor(state, 3, 2);
        lua_pop(state, 1);
    }
    lua_pushlightuserdata(state, const_cast<void*>(lua_topointer(state, meta)));
    lua_rawget(state, meta);
    if (lua_isfunction(state, -1))
        return CallAccessor(state, 2, 2);
    return 0;
}

// Getter dispatch with M and the peer (or nil) at the given positions.
int DispatchGet(lua_State* state, int meta, int peer)
{
    if (lua_type(state, meta) != LUA_TTABLE)
        return 0;
    if (lua_type(state, peer) == LUA_TTABLE)
    {
        lua_pushvalue(state, 2);
        lua_rawget(state, peer);
        if (!lua_isnil(state, -1))
            return 1;
        lua_pop(state, 1);
    }
    lua_pushvalue(state, 2);
    lua_rawget(state, meta);
    if (!lua_isnil(state, -1))
        return 1;
    lua_pop(state, 1);
    return CallGetter(state, meta);
}

// Setter dispatch of (O, key, value) with M and the peer (or nil) at the
// given positions: a setter closure, else a raw store into the peer table
// or the object table.
int DispatchSet(lua_State* state, int meta, int peer)
{
    int base = lua_gettop(state);
    if (lua_type(state, meta) == LUA_TTABLE)
    {
        // A number key becomes its text here, and is stored as that text.
        const char* key = lua_tolstring(state, 2, _null);
        bool found = false;
        if (key != _null)
        {
            lua_pushlightuserdata(state, SetterKey(key));
            lua_rawget(state, meta);
            found = lua_isfunction(state, -1);
            if (found)
                CallAccessor(state, 3, 3);
            else
                lua_pop(state, 1);
        }
        if (!found)
        {
            lua_pushlightuserdata(state, SetterKey(lua_topointer(state, meta)));
            lua_rawget(state, meta);
            found = lua_isfunction(state, -1);
            if (found)
                CallAccessor(state, 2, 3);
        }
        // A result that is not nil means the setter took the value.
        if (found && !lua_isnil(state, -1))
            return 0;
        lua_settop(state, base);
    }
    int target = lua_type(state, peer) == LUA_TTABLE ? peer : 1;
    lua_pushvalue(state, 2);
    lua_pushvalue(state, 3);
    lua_rawset(state, target);
    return 0;
}

} // namespace

// __index of a class metatable M: finds M and the peer through the
// metatable of the object table.
int GetterDispatch(lua_State* state)
{
    if (!lua_istable(state, 1) || !lua_getmetatable(state, 1)) // O key mt
        return 0;
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_rawget(state, 3); // O key mt M
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
    lua_rawget(state, 3); // O key mt M P?
    return DispatchGet(state, 4, 5);
}

// __newindex of a class metatable M.
int SetterDispatch(lua_State* state)
{
    lua_settop(state, 3); // O key value
    if (!lua_istable(state, 1))
        return 0;
    if (!lua_getmetatable(state, 1)) // O key value mt?
        lua_newtable(state);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_rawget(state, 4); // O key value mt M?
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
    lua_rawget(state, 4); // O key value mt M? P?
    return DispatchSet(state, 5, 6);
}

// The bound object of the anchor upvalue, its class record, and the record
// of the property the key names. All stay null when the object is gone or
// its class record cannot be trusted; the property stays null when the key
// names none.
struct Access
{
    ScriptObject* mSelf = _null;
    const ScriptClassInfo* mInfo = _null;
    const ScriptClassInfo::Property* mProperty = _null;
};

inline void Resolve(lua_State* state, const void* name, Access& access)
{
    auto* anchor = static_cast<ScriptAnchor*>(lua_touserdata(state, kAnchorUpvalue));
    ScriptObject* self = anchor != _null && anchor->mTag == kObjectTag ? anchor->mObject : _null;
    ScriptBinding* binding = self != _null ? self->Binding() : _null;
    const ScriptClassInfo* info = binding != _null ? binding->mClass : _null;
    if (info == _null || !info->mMirrorsMeta)
        return;
    access.mSelf = self;
    access.mInfo = info;
    access.mProperty = info->Find(name);
}

// The object's __index past its fast case: the peer table, the class's
// members in M, then the getters (the catch-all gets the key).
template <bool HasPeer> int ObjectIndex(lua_State* state, const Access& access)
{
    if (HasPeer)
    {
        lua_pushvalue(state, 2);
        lua_rawget(state, kPeerUpvalue);
        if (lua_type(state, -1) != LUA_TNIL)
            return 1;
        lua_settop(state, 2);
    }
    ScriptObject* self = access.mSelf;
    const ScriptClassInfo* info = access.mInfo;
    const ScriptClassInfo::Property* property = access.mProperty;
    if (property != _null && property->mGetter != _null && !property->mShadowed)
    {
        if (IsTyped(property->mGetterKind) && !*info->mProfiling)
            return RunTypedGetter(state, *property, self);
        if (property->mGetterKind == ScriptAccessorKind::kMethod)
            return info->mManager->RunAccessor(state, property->mGetter, self, 2);
    }
    lua_pushvalue(state, 2);
    lua_rawget(state, kMetaUpvalue);
    if (lua_type(state, -1) != LUA_TNIL)
        return 1;
    lua_settop(state, 2);

    // No member and no getter of that name: the catch-all, given the key.
    // Keys that are not strings are looked up by their text, so they take
    // the general way.
    if (self != _null && (property == _null || property->mGetterThunk == _null) && lua_type(state, 2) == LUA_TSTRING)
    {
        const ScriptClassInfo::Property& all = info->mCatchAll;
        if (all.mGetterThunk == _null)
            return 0;
        if (all.mGetterKind == ScriptAccessorKind::kMethod && all.mGetter != _null)
            return info->mManager->RunAccessor(state, all.mGetter, self, 1);
    }
    return CallGetter(state, kMetaUpvalue);
}

// __index of an object table, after the raw lookup in the table missed. This
// is the hot path of every property read and method call. A named property
// is found from the key's string object in the class record, with no
// table lookup and no text conversion; unless a member of M of the same
// name hides it (or the object has a peer, which comes first), its getter
// runs at once: a typed one directly, a MethodThunk target in this frame
// instead of through its closure.
template <bool HasPeer> int ObjectGetter(lua_State* state)
{
    // Null for a key that is not a string: no property record matches.
    const void* name = lua_topointer(state, 2);
    Access access;
    Resolve(state, name, access);
    const ScriptClassInfo::Property* property = access.mProperty;
    if (!HasPeer && property != _null && property->mFastGetter == ScriptAccessorKind::kInt &&
        !*access.mInfo->mProfiling)
    {
        int value = reinterpret_cast<ScriptGetter<int>>(const_cast<void*>(property->mGetter))(access.mSelf);
        lua_pushinteger(state, static_cast<lua_Integer>(value));
        return 1;
    }
    return ObjectIndex<HasPeer>(state, access);
}

// The object's __newindex past its fast case: the property's setter, else
// the catch-all setter, else a raw store.
template <bool HasPeer> int ObjectNewIndex(lua_State* state, const Access& access)
{
    lua_settop(state, 3); // O key value
    const int peer = HasPeer ? kPeerUpvalue : 1;
    ScriptObject* self = access.mSelf;
    const ScriptClassInfo* info = access.mInfo;
    const ScriptClassInfo::Property* property = access.mProperty;
    // Keys that are not strings are stored by their text: the general way.
    if (self == _null || (property == _null && lua_type(state, 2) != LUA_TSTRING))
        return DispatchSet(state, kMetaUpvalue, peer);
    if (property != _null && IsTyped(property->mSetterKind) && property->mSetter != _null && !*info->mProfiling)
    {
        RunTypedSetter(state, *property, self);
        return 0;
    }
    const ScriptClassInfo::Property* setter = &info->mCatchAll;
    int argumentBase = 1; // the catch-all gets the key
    if (property != _null && property->mSetterThunk != _null)
    {
        setter = property;
        argumentBase = 2;
    }
    if (setter->mSetterThunk != _null)
    {
        if (setter->mSetterKind != ScriptAccessorKind::kMethod || setter->mSetter == _null)
            return DispatchSet(state, kMetaUpvalue, peer);
        int results = info->mManager->RunAccessor(state, setter->mSetter, self, argumentBase);
        // A result that is not nil means the setter took the value.
        if (results > 0 && lua_type(state, -results) != LUA_TNIL)
            return 0;
        lua_settop(state, 3);
    }
    lua_pushvalue(state, 2);
    lua_pushvalue(state, 3);
    lua_rawset(state, HasPeer ? kPeerUpvalue : 1);
    return 0;
}

// __newindex of an object table (called when the key is absent from it).
// A typed int setter of a named property runs at once, like the getter.
template <bool HasPeer> int ObjectSetter(lua_State* state)
{
    const void* name = lua_topointer(state, 2);
    Access access;
    Resolve(state, name, access);
    const ScriptClassInfo::Property* property = access.mProperty;
    if (property != _null && property->mSetterKind == ScriptAccessorKind::kInt && property->mSetter != _null &&
        !*access.mInfo->mProfiling)
    {
        // The VM calls with (O, key, value): the value is at 3.
        reinterpret_cast<ScriptSetter<int>>(const_cast<void*>(property->mSetter))(
            access.mSelf, static_cast<int>(lua_tointeger(state, 3)));
        return 0;
    }
    return ObjectNewIndex<HasPeer>(state, access);
}

template int ObjectGetter<false>(lua_State*);
template int ObjectGetter<true>(lua_State*);
template int ObjectSetter<false>(lua_State*);
template int ObjectSetter<true>(lua_State*);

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
        LuaScriptManager* manager = LuaScriptManager::FromState(state);
        if (manager != _null && IsInstanceMetamethod(state, 2))
            manager->ShareWithInstances(state, lua_gettop(state), 2, 3);
        NoteClassMember(state, -1, 2);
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

    luaL_newmetatable(state, className); // K M
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassInfo));
    lua_rawget(state, -2);                  // K M info?
    if (lua_touserdata(state, -1) == _null) // a class registered again keeps its mirror
    {
        auto* info = new ScriptClassInfo();
        info->mMetaKey = lua_topointer(state, -2);
        info->mManager = this;
        info->mProfiling = &mProfiling;
        mClassInfos.Add(info);
        lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassInfo));
        lua_pushlightuserdata(state, info);
        lua_rawset(state, -4);
    }
    lua_pop(state, 1); // K M
    lua_pushcfunction(state, GetterDispatch);
    lua_setfield(state, -2, "__index");
    lua_pushcfunction(state, SetterDispatch);
    lua_setfield(state, -2, "__newindex");
    lua_pushcfunction(state, TextDispatch);
    lua_setfield(state, -2, "__tostring");
    lua_pushvalue(state, -2);
    lua_setfield(state, -2, "__metatable"); // K M

    PushRegistryRef(state, mClassBaseRef); // K M base
    lua_setmetatable(state, -3);           // K M
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassSlots));
    lua_rawget(state, LUA_REGISTRYINDEX); // K M slots
    lua_pushvalue(state, -3);             // K M slots K
    lua_newtable(state);                  // K M slots K T
    lua_pushlightuserdata(state, kMembersMetaKey);
    lua_pushvalue(state, -5); // K M slots K T 1 M
    lua_rawset(state, -3);    // K M slots K T
    lua_rawset(state, -3);    // K M slots
    lua_pop(state, 1);        // K M
    lua_remove(state, -2);    // M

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
        lua_pushvalue(state, -3); // M f K name f
        lua_rawset(state, -3);    // M f K
        lua_pop(state, 2);        // M
    }
    else
    {
        lua_pushstring(state, name);
        lua_insert(state, -2); // M name f
        lua_pushvalue(state, -2);
        lua_insert(state, -4); // name M name f
        lua_rawset(state, -3); // name M
        NoteClassMember(state, -1, -2);
        lua_remove(state, -2); // M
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
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassInfo));
    lua_rawget(state, -2); // M info
    auto* info = static_cast<ScriptClassInfo*>(lua_touserdata(state, -1));
    lua_pop(state, 1); // M
    const void* key;
    WideString wideName;
    ScriptClassInfo::Property* property = info != _null ? &info->mCatchAll : _null;
    if (name != _null && name[0] != 0)
    {
        // The interned string's address is the key; the reference keeps the
        // string (and so the address) alive.
        lua_pushstring(state, name); // M name
        key = lua_tostring(state, -1);
        if (info != _null)
        {
            property = &info->Add(lua_topointer(state, -1));
            lua_pushvalue(state, -1);
            lua_rawget(state, -3); // M name member?
            property->mShadowed = !lua_isnil(state, -1);
            property->Refresh();
            lua_pop(state, 1); // M name
        }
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
        if (property != _null)
        {
            property->mGetterThunk = getterThunk;
            property->mGetter = getter;
            property->mGetterKind = GetterKindOf(getterThunk);
            property->Refresh();
        }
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
        if (property != _null)
        {
            property->mSetterThunk = setterThunk;
            property->mSetter = setter;
            property->mSetterKind = SetterKindOf(setterThunk);
        }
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
    lua_pop(state, 1);          // M
    if (!toClassTable)
    {
        lua_pushstring(state, name);
        NoteClassMember(state, -2, -1);
        lua_pop(state, 1);
    }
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
    for (const char* field : kInstanceMetamethods)
    {
        lua_getfield(state, meta, field);
        lua_setfield(state, objectMeta, field);
    }
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
    lua_pushvalue(state, meta);
    lua_rawset(state, objectMeta);

    auto* anchor = static_cast<ScriptAnchor*>(lua_newuserdata(state, sizeof(ScriptAnchor))); // M O mt U
    int anchorIndex = lua_gettop(state);
    anchor->mTag = kObjectTag;
    anchor->mObject = object;
    luaL_getmetatable(state, kAnchorMetatable);
    lua_setmetatable(state, anchorIndex);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kPayload));
    lua_pushvalue(state, anchorIndex);
    lua_rawset(state, objectMeta);
    if (withPeer)
    {
        lua_newtable(state); // M O mt U P
        lua_pushlightuserdata(state, KeyOf(LuaKeys::kPeer));
        lua_pushvalue(state, -2);
        lua_rawset(state, objectMeta);
    }
    // The object's own dispatch closures, upvalues M, U [, P].
    int last = lua_gettop(state);
    const lua_CFunction getter = withPeer ? &ObjectGetter<true> : &ObjectGetter<false>;
    const lua_CFunction setter = withPeer ? &ObjectSetter<true> : &ObjectSetter<false>;
    for (lua_CFunction dispatch : {getter, setter})
    {
        lua_pushvalue(state, meta);
        for (int upvalue = anchorIndex; upvalue <= last; ++upvalue)
            lua_pushvalue(state, upvalue);
        lua_pushcclosure(state, dispatch, 2 + last - anchorIndex);
        lua_setfield(state, objectMeta, dispatch == getter ? "__index" : "__newindex");
    }
    lua_settop(state, objectMeta);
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
    const void* identity = lua_topointer(state, table);
    lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassInfo));
    lua_rawget(state, meta);
    auto* info = static_cast<ScriptClassInfo*>(lua_touserdata(state, -1));
    lua_settop(state, top);

    auto* binding = new ScriptBinding();
    binding->mManager = this;
    binding->mState = state;
    binding->mAnchor = anchor;
    binding->mTable = identity;
    binding->mClass = info;
    binding->mPinned = 1;
    binding->mHasPeer = withPeer ? 1 : 0;
    object->mBinding = binding;
    return object;
}

void LuaScriptManager::ShareWithInstances(lua_State* state, int meta, int key, int value)
{
    int objectsRef = 0;
    for (const StateRecord& record : mStates)
    {
        if (record.mState == state)
            objectsRef = record.mObjectsRef;
    }
    if (objectsRef == 0 || !lua_checkstack(state, 6))
        return;
    PushRegistryRef(state, objectsRef); // objects
    int objects = lua_gettop(state);
    lua_pushnil(state);
    while (lua_next(state, objects) != 0) // object O
    {
        if (lua_getmetatable(state, -1)) // object O mt
        {
            lua_pushlightuserdata(state, KeyOf(LuaKeys::kClassMeta));
            lua_rawget(state, -2); // object O mt M?
            if (lua_rawequal(state, -1, meta))
            {
                lua_pushvalue(state, key);
                lua_pushvalue(state, value);
                lua_rawset(state, -4);
            }
            lua_pop(state, 2); // object O
        }
        lua_pop(state, 1); // object
    }
    lua_pop(state, 1);
}

void LuaScriptManager::ReleaseBinding(ScriptObject* object)
{
    // The object may be going away inside one of its own calls.
    ForgetCallSelf(object);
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

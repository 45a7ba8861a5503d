// Private helpers shared by the LuaScriptManager source files.
#pragma once

#include <lua.hpp>

#include "Common/StringEncoding.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"
#include "Script/ScriptThunks.h"

namespace Nimbo
{

// "SPT\0": the payload tag of an object table.
constexpr _dword kObjectTag = 0x00545053;

// The payload of an object table: a userdata reachable only from the
// table's own metatable, so it is collected together with the table. Its
// __gc is the release hook.
struct ScriptAnchor
{
    _dword mTag;
    ScriptObject* mObject;
};

// The properties of one class, by name. The class metatable M holds their
// accessor closures under light-userdata keys (getter key = interned text
// address of the name, setter key = key | 1, catch-all key = M's address),
// and every lookup this record cannot answer goes there. The record lets the
// object dispatch functions run a property's native target straight from
// the key's string object, with no table lookup and no text conversion.
// RegisterProperty is the only writer of accessor keys in M; every writer of
// a named member of M keeps mShadowed up to date (NoteClassMember).
class ScriptClassInfo
{
public:
    struct Property
    {
        // The name's string object (lua_topointer of the interned name).
        const void* mName = _null;
        ScriptThunk mGetterThunk = _null;
        const void* mGetter = _null;
        ScriptThunk mSetterThunk = _null;
        const void* mSetter = _null;
        // What the thunks run (GetterKindOf / SetterKindOf).
        ScriptAccessorKind mGetterKind = ScriptAccessorKind::kOther;
        ScriptAccessorKind mSetterKind = ScriptAccessorKind::kOther;
        // M holds a member under this name: reads find that member before
        // the getter.
        bool mShadowed = false;
        // The getter kind when nothing hides the getter, else kOther: what
        // the object's __index may run at once.
        ScriptAccessorKind mFastGetter = ScriptAccessorKind::kOther;

        void Refresh()
        {
            mFastGetter = mGetter != _null && !mShadowed ? mGetterKind : ScriptAccessorKind::kOther;
        }
    };

    ScriptClassInfo() = default;
    ScriptClassInfo(const ScriptClassInfo&) = delete;
    ScriptClassInfo& operator=(const ScriptClassInfo&) = delete;
    ~ScriptClassInfo()
    {
        delete[] mSlots;
    }

    // The property named by the string object `name`, or null (also for
    // null, and for any address that is no property's name).
    const Property* Find(const void* name) const
    {
        if (name == _null || mCount == 0)
            return _null;
        // Scripts mostly read the same property over and over.
        if (mLast != _null && mLast->mName == name)
            return mLast;
        for (_dword slot = Slot(name);; slot = (slot + 1) & mMask)
        {
            const Property& entry = mSlots[slot];
            if (entry.mName == name)
                return mLast = &entry;
            if (entry.mName == _null)
                return _null;
        }
    }
    Property* Find(const void* name)
    {
        return const_cast<Property*>(static_cast<const ScriptClassInfo*>(this)->Find(name));
    }

    // The record of `name`, made empty when there is none yet.
    Property& Add(const void* name);

    // The catch-all property (registered with an empty name).
    Property mCatchAll;
    // The owning manager and its profiling switch: typed accessors run
    // directly only while it is off (otherwise their closures time them).
    LuaScriptManager* mManager = _null;
    const _byte* mProfiling = _null;
    // Address of M: the catch-all key.
    const void* mMetaKey = _null;
    // Cleared when something other than RegisterProperty stored a light
    // userdata key into M; the dispatch functions then look in M itself.
    bool mMirrorsMeta = true;

private:
    _dword Slot(const void* name) const
    {
        auto value = static_cast<_qword>(reinterpret_cast<std::uintptr_t>(name));
        return static_cast<_dword>((value >> 4) ^ (value >> 17)) & mMask;
    }

    Property* mSlots = _null;
    // The last property found (a slot of mSlots; cleared when they move).
    mutable const Property* mLast = _null;
    _dword mMask = 0;
    int mCount = 0;
};

// Records that M (at `metaIndex`) now holds, or no longer holds, a member
// under the key at `keyIndex`: a named member hides the getter of the same
// name, and a light-userdata key may replace an accessor closure.
void NoteClassMember(lua_State* state, int metaIndex, int keyIndex);

// Addresses used as private light-userdata keys.
namespace LuaKeys
{
extern const char kClassMeta;  // object metatable -> class metatable M
extern const char kClassInfo;  // class metatable M -> its ScriptClassInfo
extern const char kPayload;    // object metatable -> ScriptAnchor
extern const char kPeer;       // object metatable -> peer table
extern const char kClassSlots; // registry -> {class table K -> members T}
extern const char kManager;    // registry -> the owning manager
extern const char kGetter;     // class metatable -> getter dispatch
extern const char kSetter;     // class metatable -> setter dispatch
extern const char kText;       // class metatable -> text dispatch
extern const char kIndexBase;  // class metatable -> the class's __metatable
} // namespace LuaKeys

inline void* KeyOf(const char& key)
{
    return const_cast<char*>(&key);
}

inline void* SetterKey(const void* key)
{
    // Interned strings and tables are at least 8-byte aligned, so the low
    // bit never collides with a getter key.
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(key) | 1u);
}

// The native object of a script object at `index`, or null; also null for a
// table whose payload is missing or not tagged.
ScriptObject* ObjectAt(lua_State* state, int index);
// Pushes the class metatable of the object table at `index` (nil if none).
void PushClassMeta(lua_State* state, int index);

// Binding dispatch functions and the class-table store. M's __index and
// __newindex are GetterDispatch and SetterDispatch; every object table gets
// closures of the Object* variants (see BindObject).
int GetterDispatch(lua_State* state);
int SetterDispatch(lua_State* state);
template <bool HasPeer> int ObjectGetter(lua_State* state);
template <bool HasPeer> int ObjectSetter(lua_State* state);
int TextDispatch(lua_State* state);
int ClassTableStore(lua_State* state);
int ClassTableIndex(lua_State* state);
int ReleaseHook(lua_State* state);

} // namespace Nimbo

// Private helpers shared by the LuaScriptManager source files.
#pragma once

#include <lua.hpp>

#include "Common/StringEncoding.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptObject.h"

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

// The native property accessors of one class, keyed like their closures in
// the class metatable M (getter key, setter key = key | 1, catch-all key =
// M's address). RegisterProperty is the only writer of those keys in M, so
// this mirror lets the dispatch functions find an accessor without a table
// lookup. Open addressing on the key address.
class ScriptClassInfo
{
public:
    struct Accessor
    {
        const void* mKey = _null;
        ScriptThunk mThunk = _null;
        const void* mTarget = _null;
    };

    ScriptClassInfo() = default;
    ScriptClassInfo(const ScriptClassInfo&) = delete;
    ScriptClassInfo& operator=(const ScriptClassInfo&) = delete;
    ~ScriptClassInfo()
    {
        delete[] mSlots;
    }

    const Accessor* Find(const void* key) const
    {
        if (mCount == 0 || key == _null)
            return _null;
        for (_dword slot = Slot(key);; slot = (slot + 1) & mMask)
        {
            const Accessor& entry = mSlots[slot];
            if (entry.mKey == key)
                return &entry;
            if (entry.mKey == _null)
                return _null;
        }
    }

    void Set(const void* key, ScriptThunk thunk, const void* target);

    // Address of M: the catch-all key.
    const void* mMetaKey = _null;
    // Cleared when something other than RegisterProperty stored a light
    // userdata key into M; the dispatch functions then look in M itself.
    bool mMirrorsMeta = true;

private:
    _dword Slot(const void* key) const
    {
        auto value = static_cast<_qword>(reinterpret_cast<std::uintptr_t>(key));
        return static_cast<_dword>((value >> 3) ^ (value >> 17)) & mMask;
    }

    Accessor* mSlots = _null;
    _dword mMask = 0;
    int mCount = 0;
};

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

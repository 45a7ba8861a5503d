// Private helpers shared by the LuaScriptManager source files.
#pragma once

#include <lua.hpp>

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

// Addresses used as private light-userdata keys.
namespace LuaKeys
{
extern const char kClassMeta;  // object metatable -> class metatable M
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

// Binding dispatch functions and the class-table store.
int GetterDispatch(lua_State* state);
int SetterDispatch(lua_State* state);
int TextDispatch(lua_State* state);
int ClassTableStore(lua_State* state);
int ClassTableIndex(lua_State* state);
int ReleaseHook(lua_State* state);

// UTF-8 <-> wide helpers.
WideString Utf8ToWideString(const char* text, std::size_t length);
std::string WideToUtf8String(const _char* text, int count = -1);

} // namespace Nimbo

// Loading and saving compiled configuration buffers ("LUC1").
#include <cstring>
#include <string>
#include <vector>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Script/LuaScriptInternal.h"

namespace Nimbo
{

namespace
{

// The name ends up inside a Lua chunk that the host runs: accept only
// dotted identifiers so a crafted buffer cannot inject code.
bool IsConfigName(const std::string& name)
{
    if (name.empty())
        return false;
    bool atStart = true;
    for (char c : name)
    {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (c == '.')
        {
            if (atStart)
                return false;
            atStart = true;
            continue;
        }
        if (!letter && !(digit && !atStart))
            return false;
        atStart = false;
    }
    return !atStart;
}

// The box at stack position 1 of a tree's own state.
struct ConfigBox
{
    std::int32_t mReserved0;
    std::int32_t mReserved1;
    LuaConfigNode* mRoot;
};

} // namespace

void LuaScriptManager::LoadConfig(const ByteBuffer& buffer)
{
    LuaConfigImage image;
    const char* reason = _null;
    if (!ParseConfigBuffer(buffer.Data(), buffer.Size(), image, &reason))
    {
        Trace(u"[LS] Load config nodes failed");
        return;
    }
    if (!IsConfigName(image.mName))
    {
        Trace(u"[LS] Load config nodes failed");
        return;
    }
    lua_State* own = luaL_newstate();
    if (own == _null)
    {
        Trace(u"[LS] Can't open new lua state");
        return;
    }
    auto* tree = new LuaConfigTree();
    tree->mName = image.mName;
    tree->mState = own;
    tree->mRoot = image.mRoot;
    image.mRoot = _null;

    // Intern the strings, numbering each distinct one from 2 upward.
    lua_newtable(own); // lookup
    std::vector<const std::string*> ordered;
    for (const std::string& text : image.mStrings)
    {
        lua_pushlstring(own, text.data(), text.size()); // lookup s
        lua_rawget(own, 1);                             // lookup n?
        bool known = !lua_isnil(own, -1);
        lua_pop(own, 1);
        if (known)
            continue;
        lua_pushlstring(own, text.data(), text.size());
        lua_pushinteger(own, static_cast<lua_Integer>(ordered.size() + 2));
        lua_rawset(own, 1);
        ordered.push_back(&text);
    }
    lua_settop(own, 0);
    auto* box = static_cast<ConfigBox*>(lua_newuserdata(own, sizeof(ConfigBox))); // box
    box->mReserved0 = 0;
    box->mReserved1 = 0;
    box->mRoot = tree->mRoot;
    if (!lua_checkstack(own, static_cast<int>(ordered.size()) + 4))
    {
        Trace(u"[LS] Load config nodes failed");
        delete tree;
        return;
    }
    for (const std::string* text : ordered)
        lua_pushlstring(own, text->data(), text->size()); // box s2 s3 ...
    lua_gc(own, LUA_GCCOLLECT, 0);
    mConfigs.Add(tree);

    // Register the tree where the scripts' configuration module finds it:
    // table 1 of the global table's metatable.
    lua_State* state = mLuaState;
    int top = lua_gettop(state);
    if (lua_getmetatable(state, LUA_GLOBALSINDEX)) // mt
    {
        lua_rawgeti(state, -1, 1); // mt t1?
        if (lua_istable(state, -1))
        {
            std::string key = tree->mName + "_host";
            lua_pushlstring(state, key.data(), key.size());
            lua_pushlightuserdata(state, tree);
            lua_rawset(state, -3);
        }
    }
    lua_settop(state, top);

    std::string chunk = "_G." + tree->mName + " = __luaconf.box(_G." + tree->mName + "_host)\n";
    // Errors of this chunk are expected without the module and stay quiet.
    if (luaL_loadbuffer(state, chunk.data(), chunk.size(), chunk.c_str()) == 0)
        lua_pcall(state, 0, 0, 0);
    lua_settop(state, top);
}

bool LuaScriptManager::SaveConfig(const LuaConfigTree* tree, const _char* name, const _char* path)
{
    if (tree == _null || tree->mRoot == _null)
    {
        Trace(u"[LS] Convert config needs a conf object");
        return false;
    }
    // The stored name is the one the loader will use: without "_G.". Its
    // length is the byte count of what is written, so the two always agree.
    WideString stripped(name != _null ? name : u"");
    stripped.Replace(u"_G.", u"");
    int ansiLength = 0;
    char* ansi = StringEncoding::WideToAnsi(_null, 0, stripped.Text(), stripped.Length(), &ansiLength);
    static const _byte kMagic[4] = {'L', 'U', 'C', '1'};
    std::vector<_byte> out(kMagic, kMagic + 4);
    auto appendU32 = [&out](_dword value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<_byte>(value >> (8 * i)));
    };
    appendU32(static_cast<_dword>(ansi != _null ? ansiLength : 0));
    if (ansi != _null)
    {
        out.insert(out.end(), ansi, ansi + ansiLength);
        HeapRelease(ansi);
    }
    if (tree->mState != _null)
    {
        for (int position = 2; position <= lua_gettop(tree->mState); ++position)
        {
            if (lua_type(tree->mState, position) != LUA_TSTRING)
                break;
            std::size_t length = 0;
            const char* text = lua_tolstring(tree->mState, position, &length);
            appendU32(static_cast<_dword>(length));
            out.insert(out.end(), text, text + length);
        }
    }
    appendU32(0xFFFFFFFFu);
    WriteConfigNode(*tree->mRoot, out);

    File file;
    if (path == _null || !file.Create(path))
    {
        Trace(u"[LS] Can't create file for saving config");
        return false;
    }
    return file.Write(out.data(), static_cast<int>(out.size()));
}

} // namespace Nimbo

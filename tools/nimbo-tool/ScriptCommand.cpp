// nimbo-tool script check|run|compile
//
// Deployers check their launcher scripts here before they ship them: the
// scripts are compiled and run by the launcher's own script host, so what
// passes here compiles and runs the same way in the launcher.
//
// Compiled configurations. `compile` runs a script that returns a table and
// writes that table as a compiled configuration buffer ("LUC1", see
// Script/LuaConfigBuffer.h), which the launcher loads as the global NAME.
// The buffer format leaves the meaning of values to whoever boxes the tree;
// the tool writes them like this:
//   value types   1 boolean, 2 number, 3 string, 4 table (a child node)
//   8-byte value  boolean: byte 0 is 0 or 1; number: the IEEE double,
//                 little-endian; string: u32 position of the string on the
//                 tree's own Lua stack (2 for the first entry of the string
//                 table; every string is stored once); table: zero
//   array part    t[1], t[2], ... up to the first nil
//   hash entry    bytes 0-7 the key's value, 8-15 the value, 16-19 zero,
//                 byte 20 the key's type, byte 21 the value's type, 22-23
//                 zero; a table value's node follows the entry
//   order         keys sorted: booleans, then numbers, then strings (bytes),
//                 so the same table always gives the same bytes
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "Common/Compression.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Script/LuaConfigBuffer.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptThunks.h"
#include "ToolCommand.h"

using namespace Nimbo;

namespace NimboTool
{

extern const ToolCommand kScriptCommand;

namespace
{

const char kHelp[] = "usage: nimbo-tool script check FILE...\n"
                     "       nimbo-tool script run FILE [ARGS...]\n"
                     "       nimbo-tool script compile IN OUT [--name NAME]\n"
                     "\n"
                     "check    compiles each FILE the way the launcher does and prints every\n"
                     "         error as FILE:LINE: message; exits with 1 when any FILE has one.\n"
                     "         A compressed container is unpacked first; a compiled\n"
                     "         configuration is checked by loading it into the script host.\n"
                     "run      runs FILE in the launcher's script host: the libraries base,\n"
                     "         table, string, math, bit, debug and jit, and print/_info writing\n"
                     "         the line to standard output. The launcher's own classes need its\n"
                     "         windows and are not there. ARGS reach the script as ... and as\n"
                     "         the table arg (arg[0] is FILE). A script error is printed with\n"
                     "         its file, line and traceback on standard error; the exit code is\n"
                     "         then 1.\n"
                     "compile  runs IN, which returns a table of booleans, numbers, strings and\n"
                     "         tables, and writes it to OUT as the compiled configuration the\n"
                     "         launcher loads as the global NAME (default: IN's file name\n"
                     "         without its extension). OUT is only replaced when all went well.\n";

// The compiled configuration stays far below what the loader could read; a
// table shared by many others is written once per place, and this cap turns
// such a blow-up into an error instead of a machine out of memory.
constexpr std::size_t kMaxConfigBytes = 16u << 20;

enum ConfigValueType : _byte
{
    kConfigBoolean = 1,
    kConfigNumber = 2,
    kConfigString = 3,
    kConfigTable = kConfigNodeType,
};
constexpr int kEntryValueOffset = 8;
constexpr int kEntryKeyTypeOffset = 20;
constexpr int kNodeHeaderBytes = 24;
constexpr int kElementBytes = 9;
// Strings sit on the configuration's own Lua stack from this position up.
constexpr int kFirstStringPosition = 2;

// ---- reading scripts ----------------------------------------------------

// The file's bytes as the launcher would run them: a compressed container is
// unpacked. The buffer is named after the path.
bool ReadScript(const std::string& path, ByteBuffer& buffer)
{
    const WideString file = ToPath(path);
    if (file.IsEmpty() || !FileExists(file.Text()) || !ReadWholeFile(file.Text(), buffer))
    {
        PrintError("cannot read '%s'", path.c_str());
        return false;
    }
    if (IsCompressed(buffer.Data(), buffer.Size()))
    {
        if (!Decompress(buffer))
        {
            PrintError("'%s' is a damaged compressed container", path.c_str());
            return false;
        }
        buffer.SetSourceName(file.Text());
    }
    return true;
}

// Compiles the buffer like the script host does (a leading UTF-8 byte-order
// mark is skipped) and leaves the chunk on the stack. The chunk is named
// "@path", so run-time errors and tracebacks name the file as the launcher's
// do. On a compile error `message` gets "path:line: text" with the path in
// full (Lua shortens long chunk names; the message is made again under a
// one-letter name and the path put in front of it).
bool LoadChunk(lua_State* state, const ByteBuffer& buffer, const std::string& path, std::string& message)
{
    const char* code = buffer.Data() != _null ? reinterpret_cast<const char*>(buffer.Data()) : "";
    std::size_t length = static_cast<std::size_t>(buffer.Size());
    if (length >= 3 && std::memcmp(code, "\xEF\xBB\xBF", 3) == 0)
    {
        code += 3;
        length -= 3;
    }
    const std::string chunkName = "@" + path;
    if (luaL_loadbuffer(state, code, length, chunkName.c_str()) == 0)
        return true;
    lua_pop(state, 1);
    if (luaL_loadbuffer(state, code, length, "=?") == 0)
    {
        lua_pop(state, 1);
        message = path + ": cannot be compiled";
        return false;
    }
    const char* text = lua_tostring(state, -1);
    const std::string error = text != _null ? text : "";
    lua_pop(state, 1);
    message = error.compare(0, 2, "?:") == 0 ? path + error.substr(1) : path + ": " + error;
    return false;
}

// ---- the script host without windows --------------------------------------

// print and _info as the launcher has them (every argument as text, joined
// with ", "), but the line goes to standard output instead of the trace log.
int PrintLine(IScriptManager& manager, ScriptObject*)
{
    std::string line;
    const int count = manager.GetArgCount();
    for (int i = 0; i < count; ++i)
    {
        Variable text(u"", Variable::kString);
        manager.GetArgVariable(i, text);
        if (i > 0)
            line += ", ";
        line += ToUtf8(text.GetString());
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return manager.ReturnSelf();
}

// Calls a loaded chunk with its arguments and keeps its first result. Run
// through the host's CallFunction, so the chunk gets the launcher's protected
// call with its traceback handler; the host returns nothing that tells an
// error from a nil result, hence `done`.
const char kRunner[] = "local main_chunk, arguments, count, results = ...\n"
                       "return function()\n"
                       "  results[1] = main_chunk(unpack(arguments, 1, count))\n"
                       "  results.done = true\n"
                       "end\n";

class ToolScriptHost
{
public:
    ToolScriptHost()
    {
        mManager.RegisterFunction("print", AsTarget(&PrintLine), &FunctionThunk, false);
        mManager.RegisterFunction("_info", AsTarget(&PrintLine), &FunctionThunk, false);
    }

    LuaScriptManager& Manager()
    {
        return mManager;
    }
    lua_State* State()
    {
        return mManager.GetLuaState();
    }

    // Runs the chunk on top of the stack (and removes it) with `arguments` as
    // its `...` and the global `arg` ({[0] = path, arguments...}). True when
    // it ran to its end; with `keepResult` its first result is then left on
    // the stack. A script error has been reported on standard error.
    bool Run(const std::string& path, const std::vector<std::string>& arguments, bool keepResult)
    {
        lua_State* state = State();
        const int chunk = lua_gettop(state);
        lua_checkstack(state, 8);
        lua_createtable(state, static_cast<int>(arguments.size()), 1); // chunk arg
        lua_pushlstring(state, path.data(), path.size());
        lua_rawseti(state, -2, 0);
        for (std::size_t i = 0; i < arguments.size(); ++i)
        {
            lua_pushlstring(state, arguments[i].data(), arguments[i].size());
            lua_rawseti(state, -2, static_cast<int>(i + 1));
        }
        lua_pushvalue(state, -1);
        lua_setglobal(state, "arg");
        lua_newtable(state); // chunk arg results
        if (luaL_loadbuffer(state, kRunner, sizeof kRunner - 1, "=nimbo-tool") != 0)
        {
            PrintError("%s", lua_tostring(state, -1));
            lua_settop(state, chunk - 1);
            return false;
        }
        lua_pushvalue(state, chunk);                                        // ... runner chunk
        lua_pushvalue(state, chunk + 1);                                    // ... runner chunk arg
        lua_pushinteger(state, static_cast<lua_Integer>(arguments.size())); // ... count
        lua_pushvalue(state, chunk + 2);                                    // ... results
        lua_call(state, 4, 1);                                              // chunk arg results call
        int call = luaL_ref(state, LUA_REGISTRYINDEX);                      // chunk arg results
        mManager.CallFunction0(_null, call);
        mManager.Unref(&call);

        lua_getfield(state, chunk + 2, "done");
        const bool done = lua_toboolean(state, -1) != 0;
        lua_pop(state, 1);
        std::fflush(stdout);
        if (!done)
        {
            // The host has printed the error with its traceback (an error
            // value that is not text gets a text naming its type).
            lua_settop(state, chunk - 1);
            return false;
        }
        if (!keepResult)
        {
            lua_settop(state, chunk - 1);
            return true;
        }
        lua_rawgeti(state, chunk + 2, 1); // chunk arg results result
        lua_replace(state, chunk);
        lua_settop(state, chunk);
        return true;
    }

private:
    LuaScriptManager mManager;
};

// ---- check -------------------------------------------------------------

bool CheckOne(ToolScriptHost& host, const std::string& path)
{
    ByteBuffer buffer;
    if (!ReadScript(path, buffer))
        return false;
    if (IsConfigBuffer(buffer.Data(), buffer.Size()))
    {
        // The host's own loader decides; it counts what it accepted.
        const int before = host.Manager().ConfigCount();
        host.Manager().RunBuffer(buffer, kScriptDiscardResult);
        if (host.Manager().ConfigCount() == before)
        {
            std::fprintf(stderr, "%s: the script host refuses this compiled configuration\n", path.c_str());
            return false;
        }
        return true;
    }
    std::string message;
    if (!LoadChunk(host.State(), buffer, path, message))
    {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    lua_pop(host.State(), 1);
    return true;
}

int Check(const std::vector<std::string>& files)
{
    ToolScriptHost host;
    int failed = 0;
    for (const std::string& file : files)
        if (!CheckOne(host, file))
            ++failed;
    if (failed > 0 && files.size() > 1)
        PrintError("%d of %d files have errors", failed, static_cast<int>(files.size()));
    return failed > 0 ? kExitFailure : kExitOk;
}

// ---- run ---------------------------------------------------------------

int Run(const std::string& path, const std::vector<std::string>& arguments)
{
    ByteBuffer buffer;
    if (!ReadScript(path, buffer))
        return kExitFailure;
    if (IsConfigBuffer(buffer.Data(), buffer.Size()))
    {
        PrintError("'%s' is a compiled configuration, not a script (see 'script check')", path.c_str());
        return kExitFailure;
    }
    ToolScriptHost host;
    std::string message;
    if (!LoadChunk(host.State(), buffer, path, message))
    {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kExitFailure;
    }
    return host.Run(path, arguments, false) ? kExitOk : kExitFailure;
}

// ---- compile -----------------------------------------------------------

// A key of a configuration table in the order the buffer keeps them.
struct ConfigKey
{
    _byte mType = 0;
    bool mBoolean = false;
    double mNumber = 0;
    std::string mText;

    bool operator<(const ConfigKey& other) const
    {
        if (mType != other.mType)
            return mType < other.mType;
        if (mType == kConfigBoolean)
            return mBoolean < other.mBoolean;
        if (mType == kConfigNumber)
            return mNumber < other.mNumber;
        return mText < other.mText;
    }
};

bool IsIdentifier(const std::string& text)
{
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

bool IsKeyword(const std::string& text)
{
    static const char* const kKeywords[] = {"and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
                                            "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
                                            "repeat",   "return", "then", "true", "until",  "while"};
    for (const char* keyword : kKeywords)
        if (text == keyword)
            return true;
    return false;
}

std::string NumberText(double number)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    return text;
}

// Turns a Lua table into a configuration node tree and its string table.
class ConfigEncoder
{
public:
    explicit ConfigEncoder(lua_State* state) : mState(state) {}

    // Encodes the table at stack position `index`; false with Problem() set.
    bool EncodeTable(int index, const std::string& where, LuaConfigNode& node, int depth)
    {
        if (!lua_checkstack(mState, 8))
            return Fail(where + " is nested too deeply");
        const void* identity = lua_topointer(mState, index);
        if (std::find(mOpen.begin(), mOpen.end(), identity) != mOpen.end())
            return Fail(where + " contains itself (a table cannot refer back to an enclosing table)");
        if (!Spend(kNodeHeaderBytes))
            return false;
        mOpen.push_back(identity);

        // The array part: t[1], t[2], ... up to the first nil.
        int count = 0;
        for (;;)
        {
            lua_rawgeti(mState, index, count + 1);
            if (lua_isnil(mState, -1))
            {
                lua_pop(mState, 1);
                break;
            }
            ++count;
            LuaConfigNode::Element element;
            const bool encoded =
                Spend(kElementBytes) && EncodeValue(lua_gettop(mState), where + "[" + std::to_string(count) + "]",
                                                    element.mType, element.mValue, element.mChild, depth);
            lua_pop(mState, 1);
            node.mElements.push_back(element);
            if (!encoded)
                return false;
        }

        // Every other key, sorted.
        std::vector<ConfigKey> keys;
        lua_pushnil(mState);
        while (lua_next(mState, index) != 0) // key value
        {
            lua_pop(mState, 1); // key
            ConfigKey key;
            const int type = lua_type(mState, -1);
            if (type == LUA_TBOOLEAN)
            {
                key.mType = kConfigBoolean;
                key.mBoolean = lua_toboolean(mState, -1) != 0;
            }
            else if (type == LUA_TNUMBER)
            {
                key.mType = kConfigNumber;
                key.mNumber = lua_tonumber(mState, -1);
                if (key.mNumber >= 1 && key.mNumber <= count && std::floor(key.mNumber) == key.mNumber)
                    continue; // in the array part
            }
            else if (type == LUA_TSTRING)
            {
                std::size_t length = 0;
                const char* text = lua_tolstring(mState, -1, &length);
                key.mType = kConfigString;
                key.mText.assign(text, length);
            }
            else
            {
                lua_pop(mState, 1);
                return Fail(where + " has a key that is a " + lua_typename(mState, type) +
                            "; keys can be booleans, numbers and strings");
            }
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());

        for (const ConfigKey& key : keys)
        {
            LuaConfigNode::Entry entry;
            std::string child;
            if (key.mType == kConfigBoolean)
            {
                lua_pushboolean(mState, key.mBoolean);
                child = where + (key.mBoolean ? "[true]" : "[false]");
            }
            else if (key.mType == kConfigNumber)
            {
                lua_pushnumber(mState, key.mNumber);
                child = where + "[" + NumberText(key.mNumber) + "]";
            }
            else
            {
                lua_pushlstring(mState, key.mText.data(), key.mText.size());
                child = IsIdentifier(key.mText) ? where + "." + key.mText : where + "[\"" + key.mText + "\"]";
            }
            entry.mRecord[kEntryKeyTypeOffset] = key.mType;
            _byte ignored = 0;
            LuaConfigNode* none = _null;
            EncodeValue(lua_gettop(mState), child, ignored, entry.mRecord, none, depth); // the key: no table
            lua_rawget(mState, index);                                                   // value
            const bool encoded = Spend(kConfigEntryBytes) &&
                                 EncodeValue(lua_gettop(mState), child, entry.mRecord[kConfigEntryTypeOffset],
                                             entry.mRecord + kEntryValueOffset, entry.mChild, depth);
            lua_pop(mState, 1);
            node.mEntries.push_back(entry);
            if (!encoded)
                return false;
        }
        node.mArrayCount = static_cast<std::int32_t>(node.mElements.size());
        node.mHashCount = static_cast<std::int32_t>(node.mEntries.size());
        mOpen.pop_back();
        return true;
    }

    const std::vector<std::string>& Strings() const
    {
        return mStrings;
    }
    const std::string& Problem() const
    {
        return mProblem;
    }

private:
    bool EncodeValue(int index, const std::string& where, _byte& type, _byte* value, LuaConfigNode*& child, int depth)
    {
        switch (lua_type(mState, index))
        {
        case LUA_TBOOLEAN:
            type = kConfigBoolean;
            value[0] = lua_toboolean(mState, index) != 0 ? 1 : 0;
            return true;
        case LUA_TNUMBER: {
            type = kConfigNumber;
            const double number = lua_tonumber(mState, index);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &number, sizeof bits);
            for (int i = 0; i < 8; ++i)
                value[i] = static_cast<_byte>(bits >> (8 * i));
            return true;
        }
        case LUA_TSTRING: {
            type = kConfigString;
            std::size_t length = 0;
            const char* text = lua_tolstring(mState, index, &length);
            const _dword position = StringPosition(std::string(text, length));
            if (position == 0)
                return false;
            for (int i = 0; i < 4; ++i)
                value[i] = static_cast<_byte>(position >> (8 * i));
            return true;
        }
        case LUA_TTABLE:
            type = kConfigTable;
            if (depth + 1 > kConfigMaxDepth)
                return Fail(where + " is nested deeper than " + std::to_string(kConfigMaxDepth) + " tables");
            child = new LuaConfigNode();
            return EncodeTable(index, where, *child, depth + 1);
        default:
            return Fail(where + " is a " + lua_typename(mState, lua_type(mState, index)) +
                        "; a configuration holds booleans, numbers, strings and tables");
        }
    }

    // The string's position on the tree's stack; 0 past the size cap.
    _dword StringPosition(const std::string& text)
    {
        auto found = mStringPositions.find(text);
        if (found != mStringPositions.end())
            return found->second;
        if (!Spend(4 + text.size()))
            return 0;
        const _dword position = static_cast<_dword>(kFirstStringPosition + mStrings.size());
        mStrings.push_back(text);
        mStringPositions.emplace(text, position);
        return position;
    }

    bool Spend(std::size_t bytes)
    {
        mBytes += bytes;
        if (mBytes <= kMaxConfigBytes)
            return true;
        return Fail("the configuration is larger than " + std::to_string(kMaxConfigBytes >> 20) +
                    " MiB (a table used in many places is written once per place)");
    }

    bool Fail(const std::string& problem)
    {
        if (mProblem.empty())
            mProblem = problem;
        return false;
    }

    lua_State* mState;
    std::vector<const void*> mOpen;
    std::vector<std::string> mStrings;
    std::map<std::string, _dword> mStringPositions;
    std::size_t mBytes = 0;
    std::string mProblem;
};

// IN's file name without folders and extension.
std::string DefaultConfigName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

// The loader accepts dotted identifiers; the name also becomes a global in a
// chunk the loader runs, so a keyword cannot be one of its parts.
bool CheckConfigName(const std::string& name)
{
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = name.find('.', start);
        const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!IsIdentifier(part) || IsKeyword(part))
        {
            PrintError("'%s' cannot name a configuration: use letters, digits and '_' (dots between names), no "
                       "Lua keyword (--name NAME)",
                       name.c_str());
            return false;
        }
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

int Compile(const std::string& input, const std::string& output, std::string name)
{
    if (name.empty())
        name = DefaultConfigName(input);
    // The loader names the global without "_G.", as the host's writer does.
    while (name.compare(0, 3, "_G.") == 0)
        name.erase(0, 3);
    if (!CheckConfigName(name))
        return kExitUsage;
    if (SamePath(input, output))
    {
        PrintError("OUT must differ from IN");
        return kExitUsage;
    }

    ByteBuffer buffer;
    if (!ReadScript(input, buffer))
        return kExitFailure;
    if (IsConfigBuffer(buffer.Data(), buffer.Size()))
    {
        PrintError("'%s' is compiled already", input.c_str());
        return kExitFailure;
    }
    ToolScriptHost host;
    lua_State* state = host.State();
    std::string message;
    if (!LoadChunk(state, buffer, input, message))
    {
        std::fprintf(stderr, "%s\n", message.c_str());
        return kExitFailure;
    }
    if (!host.Run(input, std::vector<std::string>(), true))
        return kExitFailure;
    if (!lua_istable(state, -1))
    {
        PrintError("'%s' must return a table (it returned %s)", input.c_str(), luaL_typename(state, -1));
        return kExitFailure;
    }

    std::unique_ptr<LuaConfigNode> root(new LuaConfigNode());
    ConfigEncoder encoder(state);
    if (!encoder.EncodeTable(lua_gettop(state), name, *root, 0))
    {
        PrintError("'%s': %s", input.c_str(), encoder.Problem().c_str());
        return kExitFailure;
    }
    lua_pop(state, 1);

    // The host writes the buffer from a tree laid out as its loader makes
    // them: the strings at their positions on the tree's own stack.
    LuaConfigTree tree;
    tree.mName = name;
    tree.mState = luaL_newstate();
    if (tree.mState == _null || !lua_checkstack(tree.mState, static_cast<int>(encoder.Strings().size()) + 2))
    {
        PrintError("out of memory");
        return kExitFailure;
    }
    lua_pushboolean(tree.mState, 0); // position 1 holds the root's box in a loaded tree
    for (const std::string& text : encoder.Strings())
        lua_pushlstring(tree.mState, text.data(), text.size());
    tree.mRoot = root.release();

    // Written beside OUT and moved over it, so a failure leaves OUT as it was.
    const WideString target = ToPath(output);
    WideString temporary = target;
    temporary.Append(u".tmp");
    if (!host.Manager().SaveConfig(&tree, ToPath(name).Text(), temporary.Text()))
    {
        DeleteFile(temporary.Text());
        PrintError("cannot write '%s.tmp'", output.c_str());
        return kExitFailure;
    }
    if (!MoveFile(temporary.Text(), target.Text()))
    {
        DeleteFile(temporary.Text());
        PrintError("cannot replace '%s'", output.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

// ---- the command line ----------------------------------------------------

int RunScriptCommand(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
    {
        PrintError("script needs an action: check, run or compile");
        return PrintHelp(kScriptCommand, false);
    }
    const std::string& action = arguments[0];
    if (action == "--help" || action == "-h")
        return PrintHelp(kScriptCommand, true);

    if (action == "run")
    {
        // Everything after FILE belongs to the script, options included.
        std::size_t first = 1;
        if (first < arguments.size() && (arguments[first] == "--help" || arguments[first] == "-h"))
            return PrintHelp(kScriptCommand, true);
        if (first < arguments.size() && arguments[first] == "--")
            ++first;
        if (first >= arguments.size())
        {
            PrintError("script run needs a FILE");
            return PrintHelp(kScriptCommand, false);
        }
        return Run(arguments[first], std::vector<std::string>(
                                         arguments.begin() + static_cast<std::ptrdiff_t>(first) + 1, arguments.end()));
    }

    bool help = false;
    std::string name;
    std::vector<std::string> positional;
    OptionParser parser;
    if (action == "compile")
        parser.Value("--name", _null, &name);
    if (!parser.Parse(std::vector<std::string>(arguments.begin() + 1, arguments.end()), positional, &help))
        return kExitUsage;
    if (help)
        return PrintHelp(kScriptCommand, true);
    if (action == "check")
    {
        if (positional.empty())
        {
            PrintError("script check needs at least one FILE");
            return PrintHelp(kScriptCommand, false);
        }
        return Check(positional);
    }
    if (action == "compile")
    {
        if (positional.size() != 2)
        {
            PrintError("script compile needs IN and OUT");
            return PrintHelp(kScriptCommand, false);
        }
        return Compile(positional[0], positional[1], name);
    }
    PrintError("unknown script action '%s'", action.c_str());
    return PrintHelp(kScriptCommand, false);
}

} // namespace

extern const ToolCommand kScriptCommand = {"script", "check, run or compile launcher scripts", &RunScriptCommand,
                                           kHelp};
const CommandRegistration kScriptRegistration(kScriptCommand);

} // namespace NimboTool

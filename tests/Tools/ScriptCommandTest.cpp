// nimbo-tool script: checking, running and compiling launcher scripts end to
// end, and compiled configurations read back by the script host.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Common/Compression.h"
#include "Common/Memory.h"
#include "Platform/File.h"
#include "Script/LuaScriptManager.h"
#include "Tools/ToolRunner.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

using Bytes = std::vector<unsigned char>;

// Copies the text byte for byte with no terminator, so an empty string gives an empty vector.
Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Compresses the text in a ByteBuffer and returns the resulting container bytes; a failed Compress
// is recorded as a test failure, but whatever the buffer holds is still returned.
Bytes Compressed(const std::string& text)
{
    ByteBuffer buffer;
    buffer.Assign(text.data(), static_cast<int>(text.size()), true);
    EXPECT_TRUE(Compress(buffer, true));
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

// A compiled configuration named `name` with an empty root table.
Bytes EmptyConfig(const std::string& name)
{
    // For "settings" the bytes are "LUC1", the length 8 as one byte, three zero bytes, the eight
    // name bytes, four 0xFF bytes and 24 zero bytes; the length goes through a char cast, so the
    // layout holds only for names up to 255 bytes.
    std::string text = "LUC1";
    text += static_cast<char>(name.size());
    text.append(3, '\0');
    text += name;
    text.append(4, '\xFF');
    text.append(24, '\0');
    return BytesOf(text);
}

// Wraps the text in double quotes and escapes only NUL, quote and backslash, so 'a\0b' prints as
// "a\0b" and UTF-8 bytes such as h\xC3\xA9llo pass through unchanged, as the expected texts below
// need.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == 0)
            out += "\\0";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// What a configuration tree holds, read back the way the tool writes values
// (types 1 boolean, 2 number, 3 string position, 4 table; hash records with
// the key in bytes 0-7 and 20, the value in 8-15 and 21), in Lua-like text.
class ConfigReader
{
public:
    // Holds only a reference to the tree, so the reader must not outlive it; string values are
    // looked up on the tree's Lua stack each time they are printed.
    explicit ConfigReader(const LuaConfigTree& tree) : mTree(tree) {}

    // Array elements come first, in stored order, then hash entries as [key]=value; an empty node
    // prints "{}".
    std::string Node(const LuaConfigNode& node) const
    {
        std::string out = "{";
        for (const LuaConfigNode::Element& element : node.mElements)
        {
            // A size above 1 means something already follows "{", so only the first item gets no
            // comma.
            out += out.size() > 1 ? "," : "";
            out += Value(element.mType, element.mValue, element.mChild);
        }
        for (const LuaConfigNode::Entry& entry : node.mEntries)
        {
            out += out.size() > 1 ? "," : "";
            // The key's type byte is record byte 20 and its value bytes 0-7; a key never has a
            // child table, hence nullptr.
            out += "[" + Value(entry.mRecord[20], entry.mRecord, nullptr) + "]=";
            // The value's type byte sits at kConfigEntryTypeOffset and its value at bytes 8-15; a
            // table value comes from the entry's child node.
            out += Value(entry.mRecord[kConfigEntryTypeOffset], entry.mRecord + 8, entry.mChild);
        }
        return out + "}";
    }

private:
    // Turns one typed value into text; an unknown type prints as "<type N>" instead of failing, so
    // a wrong type byte shows up in the comparison.
    std::string Value(_byte type, const _byte* value, const LuaConfigNode* child) const
    {
        switch (type)
        {
        case 1:
            return value[0] ? "true" : "false";
        case 2: {
            // Builds a little-endian 64-bit word, byte 7 being the highest, and reinterprets it as
            // a double through memcpy.
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i)
                bits = bits << 8 | value[i];
            double number = 0;
            std::memcpy(&number, &bits, sizeof number);
            // Infinities are spelled out here, so 1/0 in the numbers case reads as inf.
            if (std::isinf(number))
                return number > 0 ? "inf" : "-inf";
            char text[32];
            // %.17g prints enough digits to tell any two doubles apart, which is why 0.1 is
            // expected as 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", number);
            return text;
        }
        case 3: {
            // The four bytes form a little-endian 32-bit position on the tree's Lua stack.
            const int position = value[0] | value[1] << 8 | value[2] << 16 | value[3] << 24;
            // A position below 2, above the stack top or not holding a string prints a marker
            // naming the position instead of being read.
            if (position < 2 || position > lua_gettop(mTree.mState) || lua_type(mTree.mState, position) != LUA_TSTRING)
                return "<no string " + std::to_string(position) + ">";
            std::size_t length = 0;
            // Reading with an explicit length keeps embedded zero bytes, so "a\0b" reaches Quoted
            // whole.
            const char* text = lua_tolstring(mTree.mState, position, &length);
            return Quoted(std::string(text, length));
        }
        case 4:
            // A table value without a child node prints "<no node>", so the comparison fails
            // visibly.
            return child != nullptr ? Node(*child) : "<no node>";
        default:
            return "<type " + std::to_string(type) + ">";
        }
    }

    const LuaConfigTree& mTree;
};

// Builds the expected text of a chain of tables, each holding the next under key "n"; Nested(2) is
// {["n"]={["n"]={}}}, the innermost table being empty.
std::string Nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{[\"n\"]=";
    text += "{}";
    return text + std::string(static_cast<std::size_t>(levels), '}');
}

// Each test gets its own temporary folder, and every helper resolves file names inside it.
class ScriptCommandTest : public ::testing::Test
{
protected:
    // The full UTF-8 path of a name inside the folder, in the form the tool gets it on its command
    // line.
    std::string Path(const std::string& name) const
    {
        return ToUtf8(mFolder.Join(ToPath(name).Text()).Text());
    }
    // Widens each byte to one character by value without decoding UTF-8, so only ASCII names map
    // one to one.
    WideString ToPath(const std::string& name) const
    {
        WideString wide;
        for (char c : name)
            wide.AppendChar(static_cast<_char>(static_cast<unsigned char>(c)));
        return wide;
    }
    // Writes the bytes, recording a failed write as a test failure, and returns the file's UTF-8
    // path for use as a tool argument.
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        EXPECT_TRUE(
            WriteFileBytes(mFolder.Join(ToPath(name).Text()).Text(), bytes.data(), static_cast<int>(bytes.size())));
        return Path(name);
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        return Write(name, BytesOf(text));
    }
    Bytes Read(const std::string& name) const
    {
        return ReadFileBytes(mFolder.Join(ToPath(name).Text()).Text());
    }
    ToolResult Script(std::vector<std::string> arguments) const
    {
        // Every call runs the script command; callers pass only the action and what follows it.
        arguments.insert(arguments.begin(), "script");
        return RunTool(arguments, mFolder);
    }

    // The fixture's folder, also handed to RunTool on every call.
    TempFolder mFolder;
};

TEST_F(ScriptCommandTest, CheckReportsEachErrorWithFileAndLine)
{
    struct Case
    {
        const char* file;
        Bytes content;
        // Expected on standard error after the file's path; empty: the file
        // passes.
        std::string error;
    };
    const Case cases[] = {
        {"good.lua", BytesOf("local a = 1\nprint(a)\nreturn a\n"), ""},
        {"bad.lua", BytesOf("local x = 1\n\nx = = 2\n"), ":3: unexpected symbol near '='"},
        {"open.lua", BytesOf("function f()\n  return 1\n\n"), ":4: 'end' expected (to close 'function' at line 1)"},
        {"string.lua", BytesOf("print('a')\nlocal s = \"open\nprint(s)\n"), ":2: unfinished string"},
        // Windows editors save a byte-order mark; the launcher skips it.
        {"bom.lua", BytesOf("\xEF\xBB\xBFprint(1)\n"), ""},
        // LuaJIT's loader skips a first line starting with '#', in the launcher too.
        {"shebang.lua", BytesOf("#!/usr/bin/lua\nprint(1)\n"), ""},
        // Lua shortens chunk names past 60 bytes; the report names the file in full.
        {"a-script-name-long-enough-that-lua-would-cut-it-short-in-messages.lua", BytesOf("print(1)\nprint(2\n"),
         ":3: ')' expected (to close '(' at line 2) near '<eof>'"},
        {"packed.lua", Compressed("print(1)\n"), ""},
        {"packed-bad.lua", Compressed("local a\n\nlocal = 3\n"), ":3: '<name>' expected near '='"},
        {"empty.lua", Bytes(), ""},
        {"settings.luc", EmptyConfig("settings"), ""},
        {"injected.luc", EmptyConfig("x=1 --"), ": the script host refuses this compiled configuration"},
        {"cut.luc", BytesOf("LUC1\x03"), ": the script host refuses this compiled configuration"},
    };
    // Two runs (the good files, the bad ones) keep the test quick under Wine;
    // each bad file must be named with its own error, and every file counts.
    Bytes damaged = Compressed("print(1)\nprint(2)\nprint(3)\nprint(4)\n");
    // Dropping the last six bytes leaves a compressed container the tool must report as damaged.
    damaged.resize(damaged.size() - 6);
    const std::string damagedPath = Write("damaged.lua", damaged);
    // This file is never written, so the check must report it as unreadable.
    const std::string missingPath = Path("missing.lua");
    std::vector<std::string> good = {"check"};
    std::vector<std::string> bad = {"check", damagedPath, missingPath};
    // Each case goes into the passing run or the failing run, depending on whether it expects an
    // error.
    for (const Case& c : cases)
        (c.error.empty() ? good : bad).push_back(Write(c.file, c.content));

    const ToolResult passed = Script(good);
    // The passing run must succeed silently: exit code 0 and nothing on either stream.
    EXPECT_EQ(passed.mExitCode, 0) << passed.mErr;
    EXPECT_EQ(passed.mErr, "");
    EXPECT_EQ(passed.mOut, "");

    const ToolResult failed = Script(bad);
    // A failed check exits 1 and still writes nothing to standard output.
    EXPECT_EQ(failed.mExitCode, 1);
    EXPECT_EQ(failed.mOut, "");
    for (const Case& c : cases)
    {
        if (c.error.empty())
            continue;
        // Each error must directly follow the full path of its file, for example the path of
        // bad.lua followed by ":3: unexpected symbol near '='".
        EXPECT_NE(failed.mErr.find(Path(c.file) + c.error), std::string::npos) << c.file << "\n" << failed.mErr;
    }
    EXPECT_NE(failed.mErr.find("'" + damagedPath + "' is a damaged compressed container"), std::string::npos)
        << failed.mErr;
    EXPECT_NE(failed.mErr.find("cannot read '" + missingPath + "'"), std::string::npos) << failed.mErr;
    // One is subtracted for the check action: the damaged and missing files plus the seven failing
    // cases give "9 of 9 files have errors".
    const std::string count = std::to_string(bad.size() - 1);
    EXPECT_NE(failed.mErr.find(count + " of " + count + " files have errors"), std::string::npos) << failed.mErr;
}

TEST_F(ScriptCommandTest, CheckGoesThroughEveryFile)
{
    const std::string first = Write("first.lua", "print(1)\n");
    const std::string bad = Write("middle.lua", "print(1)\nif then\n");
    const std::string last = Write("last.lua", "local t = {\n  a = 1,\n  b = 2\n}\n");
    const std::string worse = Write("worse.lua", "\n\n\n\nreturn return\n");

    const ToolResult good = Script({"check", first, last});
    EXPECT_EQ(good.mExitCode, 0) << good.mErr;
    EXPECT_EQ(good.mErr, "");

    // One bad file among good ones fails the check, and only it is named.
    const ToolResult one = Script({"check", first, bad, last});
    EXPECT_EQ(one.mExitCode, 1);
    EXPECT_NE(one.mErr.find(bad + ":2: unexpected symbol near 'then'\n"), std::string::npos) << one.mErr;
    EXPECT_EQ(one.mErr.find(first), std::string::npos) << one.mErr;
    EXPECT_EQ(one.mErr.find(last), std::string::npos) << one.mErr;
    EXPECT_NE(one.mErr.find("1 of 3 files have errors"), std::string::npos) << one.mErr;

    // Every error is reported, not just the first.
    const ToolResult all = Script({"check", bad, first, worse, Path("gone.lua")});
    EXPECT_EQ(all.mExitCode, 1);
    // Comparing the positions in the error text shows that reports follow the order of the
    // arguments.
    const std::size_t badAt = all.mErr.find(bad + ":2:");
    const std::size_t worseAt = all.mErr.find(worse + ":5:");
    const std::size_t goneAt = all.mErr.find("cannot read '" + Path("gone.lua") + "'");
    ASSERT_NE(badAt, std::string::npos) << all.mErr;
    ASSERT_NE(worseAt, std::string::npos) << all.mErr;
    ASSERT_NE(goneAt, std::string::npos) << all.mErr;
    EXPECT_LT(badAt, worseAt);
    EXPECT_LT(worseAt, goneAt);
    // first.lua is the only file without errors, so three of the four fail.
    EXPECT_NE(all.mErr.find("3 of 4 files have errors"), std::string::npos) << all.mErr;
}

TEST_F(ScriptCommandTest, RunPrintsToStandardOutputAndPassesArguments)
{
    struct Case
    {
        const char* source;
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        // Expected on standard error; empty: nothing there.
        std::string error;
    };
    // Every case rewrites this one file, so arg[0] and the messages always name the same path.
    const std::string script = Path("run.lua");
    // print joins its values with ", " and ends the line, so print() alone gives an empty line; a
    // returned value prints nothing, and output printed before an error is kept, as the boom case
    // shows.
    const Case cases[] = {
        {"print('hi', 1, nil, true, 1.5)\n", {}, 0, "hi, 1, nil, true, 1.5\n", ""},
        {"print()\n_info('info', 2)\n", {}, 0, "\ninfo, 2\n", ""},
        {"print(...)\n", {"a b", "--two", "-x", ""}, 0, "a b, --two, -x, \n", ""},
        {"print(#arg, arg[1], arg[2], select('#', ...))\n", {"one", "two"}, 0, "2, one, two, 2\n", ""},
        {"print(arg[0])\n", {}, 0, script + "\n", ""},
        // The launcher's sandbox: no package, io or os library.
        {"print(io, os, require, package, type(string.format), type(bit.band), type(jit))\n",
         {},
         0,
         "nil, nil, nil, nil, function, function, table\n",
         ""},
        {"return 5\n", {}, 0, "", ""},
        {"print('before')\nlocal function f() error('boom') end\nf()\nprint('after')\n",
         {},
         1,
         "before\n",
         "run.lua:2: boom"},
        {"local t\n\nprint(t.x)\n", {}, 1, "", "run.lua:3: attempt to index local 't'"},
        {"error({code = 1})\n", {}, 1, "", "stopped with an error value that is not text"},
        {"print('x'\n\n", {}, 1, "", script + ":3: ')' expected"},
    };
    for (const Case& c : cases)
    {
        Write("run.lua", c.source);
        std::vector<std::string> arguments = {"run", script};
        // Case arguments follow the script path, where the script sees them both as ... and in
        // arg.
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolResult result = Script(arguments);
        EXPECT_EQ(result.mExitCode, c.exitCode) << c.source << result.mErr;
        EXPECT_EQ(result.mOut, c.out) << c.source;
        // With no expected error, standard error must stay empty; otherwise the expected text only
        // has to appear somewhere in it.
        if (c.error.empty())
            EXPECT_EQ(result.mErr, "") << c.source;
        else
            EXPECT_NE(result.mErr.find(c.error), std::string::npos) << c.source << result.mErr;
    }

    // A run-time error comes with the script host's traceback.
    Write("run.lua", "local function inner() error('deep') end\nlocal function outer() inner() end\nouter()\n");
    const ToolResult traced = Script({"run", script});
    EXPECT_EQ(traced.mExitCode, 1);
    EXPECT_NE(traced.mErr.find("stack traceback:"), std::string::npos) << traced.mErr;
    EXPECT_NE(traced.mErr.find("run.lua:2: in function 'outer'"), std::string::npos) << traced.mErr;

    // A compressed script runs like a plain one.
    const std::string packed = Write("packed.lua", Compressed("print('packed', ...)\n"));
    // The extra argument "x" reaches the compressed script as ... exactly as it would reach a
    // plain one.
    const ToolResult unpacked = Script({"run", packed, "x"});
    EXPECT_EQ(unpacked.mExitCode, 0) << unpacked.mErr;
    EXPECT_EQ(unpacked.mOut, "packed, x\n");
}

TEST_F(ScriptCommandTest, RunRefusesWhatIsNoScript)
{
    const ToolResult missing = Script({"run", Path("missing.lua")});
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_NE(missing.mErr.find("cannot read"), std::string::npos);
    // A compiled configuration is recognised and refused instead of being run as a script.
    const ToolResult config = Script({"run", Write("settings.luc", EmptyConfig("settings"))});
    EXPECT_EQ(config.mExitCode, 1);
    EXPECT_NE(config.mErr.find("is a compiled configuration"), std::string::npos) << config.mErr;
}

TEST_F(ScriptCommandTest, CompiledConfigurationRoundTripsThroughTheScriptHost)
{
    struct Case
    {
        const char* file;
        std::string source;
        std::vector<std::string> options;
        const char* name;
        std::string values;
    };
    // The expected texts list keyed entries with booleans first, then numbers in ascending order,
    // then strings in byte order, whatever order the source uses, as the settings and numbers
    // cases show.
    const Case cases[] = {
        {"settings.lua",
         "return { title = 'Nimbo', size = {800, 600}, debug = false, [10] = 'ten', [true] = 'yes',\n"
         "         list = {'a', 'b', nested = {deep = {'x'}}}, same = 'Nimbo' }\n",
         {},
         "settings",
         "{[true]=\"yes\",[10]=\"ten\",[\"debug\"]=false,[\"list\"]={\"a\",\"b\",[\"nested\"]={[\"deep\"]={\"x\"}}},"
         "[\"same\"]=\"Nimbo\",[\"size\"]={800,600},[\"title\"]=\"Nimbo\"}"},
        {"numbers.lua",
         "return { 0.1, -2.5e300, 1/0, 'a\\0b', 'h\\195\\169llo', '', [1.5] = 'half', [-1] = 'neg', [0] = 'zero',\n"
         "         ['with space'] = 1 }\n",
         {},
         "numbers",
         "{0.10000000000000001,-2.5000000000000001e+300,inf,\"a\\0b\",\"h\xC3\xA9llo\",\"\",[-1]=\"neg\",[0]=\"zero\","
         "[1.5]=\"half\",[\"with space\"]=1}"},
        // A hole ends the array part; what follows is keyed.
        {"holes.lua", "return {1, 2, nil, 4}\n", {}, "holes", "{1,2,[4]=4}"},
        {"shared.lua", "local s = {1}\nreturn {a = s, b = s}\n", {}, "shared", "{[\"a\"]={1},[\"b\"]={1}}"},
        {"my-empty.lua", "return {}\n", {"--name", "_G.game.conf"}, "game.conf", "{}"},
        // The deepest tree the loader reads in full.
        {"deep.lua",
         "local root = {}\nlocal t = root\nfor i = 1, 128 do t.n = {} t = t.n end\nreturn root\n",
         {},
         "deep",
         Nested(128)},
        // A script may print while it builds its table; OUT is unaffected.
        {"printing.lua", "print('building')\nreturn {ok = true}\n", {}, "printing", "{[\"ok\"]=true}"},
    };
    for (const Case& c : cases)
    {
        const std::string input = Write(c.file, c.source);
        // Every case compiles to the same out.luc, which each case overwrites.
        std::vector<std::string> arguments = {"compile", input, Path("out.luc")};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolResult result = Script(arguments);
        ASSERT_EQ(result.mExitCode, 0) << c.file << "\n" << result.mErr;
        // A successful compile must leave no out.luc.tmp behind.
        EXPECT_FALSE(FileExists(mFolder.Join(u"out.luc.tmp").Text()));
        const Bytes compiled = Read("out.luc");

        // The launcher's script host loads it as its own.
        auto* manager = new LuaScriptManager();
        // Gives _G a metatable whose __index is a host table and defines __luaconf.box, which
        // wraps its argument as { boxed = h }, all before the compiled buffer runs.
        manager->RunString(u"local host = {} setmetatable(_G, { host, __index = host }) "
                           u"__luaconf = { box = function(h) return { boxed = h } end }",
                           u"=setup", kScriptDiscardResult);
        ByteBuffer buffer;
        buffer.Assign(compiled.data(), static_cast<int>(compiled.size()), true);
        buffer.SetSourceName(u"out.luc");
        manager->RunBuffer(buffer, kScriptDiscardResult);
        // Running the compiled buffer must register exactly one configuration tree with the
        // manager.
        ASSERT_EQ(manager->ConfigCount(), 1) << c.file;
        const LuaConfigTree& tree = *manager->ConfigAt(0);
        // Without --name the name is the input file's stem; with --name "_G.game.conf" it is
        // expected as "game.conf".
        EXPECT_EQ(tree.mName, c.name);
        EXPECT_EQ(ConfigReader(tree).Node(*tree.mRoot), c.values) << c.file;

        // Saved again by the host, it is the same buffer.
        const WideString saved = mFolder.Join(u"saved.luc");
        // The host writes the tree back under its name; byte equality with the tool's output shows
        // that both produce the same layout.
        ASSERT_TRUE(manager->SaveConfig(&tree, ToPath(c.name).Text(), saved.Text()));
        EXPECT_EQ(ReadFileBytes(saved.Text()), compiled) << c.file;
        delete manager;
    }

    // Strings are stored once, and the host boxes the tree as the global.
    Write("twice.lua", "return {a = 'repeated text', b = 'repeated text', c = {'repeated text'}}\n");
    ASSERT_EQ(Script({"compile", Path("twice.lua"), Path("twice.luc")}).mExitCode, 0);
    const Bytes twice = Read("twice.luc");
    const std::string text(twice.begin(), twice.end());
    EXPECT_NE(text.find("repeated text"), std::string::npos);
    // The first and last occurrences sit at the same offset, so the text is stored exactly once
    // although the table uses it three times.
    EXPECT_EQ(text.find("repeated text"), text.rfind("repeated text"));
    LuaScriptManager manager;
    manager.RunString(u"local host = {} setmetatable(_G, { host, __index = host }) "
                      u"__luaconf = { box = function(h) return { boxed = h } end }",
                      u"=setup", kScriptDiscardResult);
    ByteBuffer buffer;
    buffer.Assign(twice.data(), static_cast<int>(twice.size()), true);
    manager.RunBuffer(buffer, kScriptDiscardResult);
    // The configuration named twice must end up as a global whose boxed field holds userdata.
    EXPECT_TRUE(manager.RunString(u"return type(twice.boxed) == 'userdata'", u"=test", kScriptConvertResult).GetBool());
}

TEST_F(ScriptCommandTest, CompileRefusesBadInputAndKeepsOut)
{
    struct Case
    {
        const char* file;
        std::string source;
        std::vector<std::string> options;
        int exitCode;
        std::string error;
    };
    // Content errors exit 1 and name the offending value by its path from the file stem, such as
    // cfg.window.onClick or cfg.list[2]; refused names exit 2. In the doubling case each of 60
    // levels doubles the shared table, so the size cap has to fire long before the full copy is
    // built.
    const Case cases[] = {
        {"cfg.lua", "return 42\n", {}, 1, "must return a table (it returned number)"},
        {"cfg.lua", "print('nothing')\n", {}, 1, "must return a table (it returned nil)"},
        {"cfg.lua",
         "return { window = { onClick = function() end } }\n",
         {},
         1,
         "cfg.window.onClick is a function; a configuration holds booleans, numbers, strings and tables"},
        {"cfg.lua", "return { 1, 2, coroutine.create(print) }\n", {}, 1, "cfg[3] is a thread"},
        {"cfg.lua", "return { list = { 1, print } }\n", {}, 1, "cfg.list[2] is a function"},
        {"cfg.lua", "local t = {}\nt.inner = { back = t }\nreturn t\n", {}, 1, "cfg.inner.back contains itself"},
        {"cfg.lua", "return { [{}] = 1 }\n", {}, 1, "cfg has a key that is a table"},
        {"cfg.lua",
         "local root = {}\nlocal t = root\nfor i = 1, 129 do t.n = {} t = t.n end\nreturn root\n",
         {},
         1,
         "is nested deeper than 128 tables"},
        // Shared tables double at every level: the size cap stops it at once.
        {"cfg.lua",
         "local t = {1, 2, 3, 4, 5, 6, 7, 8}\nfor i = 1, 60 do t = {t, t} end\nreturn t\n",
         {},
         1,
         "the configuration is larger than 16 MiB"},
        {"cfg.lua", "return {\n  a = = 1\n}\n", {}, 1, "cfg.lua:2: unexpected symbol near '='"},
        {"cfg.lua", "local x\n\nreturn { a = x.y }\n", {}, 1, "cfg.lua:3: attempt to index local 'x'"},
        {"my-config.lua", "return {}\n", {}, 2, "'my-config' cannot name a configuration"},
        {"cfg.lua", "return {}\n", {"--name", "end"}, 2, "'end' cannot name a configuration"},
        {"cfg.lua", "return {}\n", {"--name", "a..b"}, 2, "'a..b' cannot name a configuration"},
    };
    // OUT starts as "old" and must still hold exactly that after every refused compile, with no
    // out.luc.tmp left, so a failure never replaces or half-writes the output.
    const std::string out = Write("out.luc", "old");
    for (const Case& c : cases)
    {
        const std::string input = Write(c.file, c.source);
        std::vector<std::string> arguments = {"compile", input, out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolResult result = Script(arguments);
        EXPECT_EQ(result.mExitCode, c.exitCode) << c.source << result.mErr;
        EXPECT_NE(result.mErr.find(c.error), std::string::npos) << c.source << result.mErr;
        EXPECT_EQ(Read("out.luc"), BytesOf("old")) << c.source;
        EXPECT_FALSE(FileExists(mFolder.Join(u"out.luc.tmp").Text())) << c.source;
    }

    const std::string input = Write("cfg.lua", "return {}\n");
    // Using the same path for IN and OUT is a usage error (exit 2), and the input must stay
    // untouched.
    const ToolResult same = Script({"compile", input, input});
    EXPECT_EQ(same.mExitCode, 2);
    EXPECT_NE(same.mErr.find("OUT must differ from IN"), std::string::npos) << same.mErr;
    EXPECT_EQ(Read("cfg.lua"), BytesOf("return {}\n"));
    const ToolResult missing = Script({"compile", Path("missing.lua"), out});
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_NE(missing.mErr.find("cannot read"), std::string::npos);
    // An already compiled file is refused as input, and out.luc still holds "old" afterwards.
    const ToolResult compiled = Script({"compile", Write("settings.luc", EmptyConfig("settings")), out});
    EXPECT_EQ(compiled.mExitCode, 1);
    EXPECT_NE(compiled.mErr.find("is compiled already"), std::string::npos);
    EXPECT_EQ(Read("out.luc"), BytesOf("old"));
}

TEST_F(ScriptCommandTest, UsageErrorsAndHelp)
{
    const std::string file = Write("a.lua", "return {}\n");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* error;
    };
    // Each malformed command line is a usage error with exit code 2 and its own message.
    const Case cases[] = {
        {{}, "script needs an action"},
        {{"frobnicate", file}, "unknown script action 'frobnicate'"},
        {{"check"}, "needs at least one FILE"},
        {{"check", file, "--strict"}, "unknown option '--strict'"},
        {{"run"}, "script run needs a FILE"},
        {{"compile", file}, "needs IN and OUT"},
        {{"compile", file, Path("b.luc"), "--name"}, "option '--name' needs a value"},
    };
    for (const Case& c : cases)
    {
        const ToolResult result = Script(c.arguments);
        EXPECT_EQ(result.mExitCode, 2) << c.error;
        EXPECT_NE(result.mErr.find(c.error), std::string::npos) << result.mErr;
    }

    // Help for the whole command and for single actions prints the same usage text from its first
    // byte, with exit code 0.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"run", "--help"},
          std::vector<std::string>{"check", "--help"}})
    {
        const ToolResult help = Script(arguments);
        EXPECT_EQ(help.mExitCode, 0);
        EXPECT_EQ(help.mOut.find("usage: nimbo-tool script check FILE..."), 0u) << help.mOut;
    }
    // The tool's top-level help must list the script command.
    const ToolResult overview = RunTool({"--help"}, mFolder);
    EXPECT_NE(overview.mOut.find("  script "), std::string::npos) << overview.mOut;
    // Options after FILE belong to the script; "--" may stand before FILE.
    const std::string echo = Write("echo.lua", "print('echo', ...)\n");
    // In both forms, --help and -x after FILE reach the script as arguments instead of being read
    // as tool options.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"run", echo, "--help", "-x"},
                                                      std::vector<std::string>{"run", "--", echo, "--help", "-x"}})
    {
        const ToolResult result = Script(arguments);
        EXPECT_EQ(result.mExitCode, 0) << result.mErr;
        EXPECT_EQ(result.mOut, "echo, --help, -x\n");
    }
}

} // namespace

/*
 * Tests the Lua script manager through the ScriptTest fixture, which supplies mManager, the
 * captured log mLog, Run and Trace. It checks the sandboxed, interpreted state, error capture
 * shared by the last error, the callback and the log, and how results leave the Lua stack. Most
 * tests cover converting Lua values into Variable trees: shared and cyclic tables, conversion
 * budgets, string userdata as buffers and metamethods that raise. Others cover Variables passed
 * into scripts, compiled chunks called by reference, chunk names, refusal of bytecode, and files
 * from disk or from an installed loader. A standalone test checks that a plain LuaJIT state takes
 * a wrapped allocator.
 */
#include <lua.hpp>

#include <cstring>
#include <functional>

#include "Common/Memory.h"
#include "Platform/ScriptFileSource.h"
#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Filled by RememberError, the error callback; the callback is a plain function, so its text is
// kept in this global, and tests clear it before each case.
std::u16string gCallbackText;
void RememberError(const _char* text)
{
    gCallbackText = text;
}

int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search restarts one past each match, so overlapping parts are counted: "aa" occurs twice
    // in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

using LuaScriptManagerTest = ScriptTest;

TEST_F(LuaScriptManagerTest, StateIsSandboxedAndInterpreted)
{
    EXPECT_EQ(mManager->GetScriptKind(), 2);
    EXPECT_EQ(mManager->GetLuaState(), mManager->GetCurrentState());
    // Nine checks: io, os, require, package, dofile and loadfile are removed, bit and debug remain
    // tables, and jit.status() returning false shows the JIT is off.
    Variable result = Run(u"return { io == nil, os == nil, require == nil, package == nil, "
                          u"dofile == nil, loadfile == nil, "
                          u"type(bit) == 'table', type(debug) == 'table', jit.status() == false }");
    ASSERT_TRUE(result.IsArray());
    ASSERT_EQ(result.ChildCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(result.ChildAt(i).GetBool()) << i;
}

TEST_F(LuaScriptManagerTest, SwitchStateRejectsBadIndex)
{
    lua_State* before = mManager->GetLuaState();
    // Only index 0 exists here; a failed switch keeps the current state and writes the log line
    // checked below.
    EXPECT_FALSE(mManager->SwitchState(1));
    EXPECT_FALSE(mManager->SwitchState(-1));
    EXPECT_EQ(mManager->GetLuaState(), before);
    EXPECT_NE(Trace().find("[LS] Failed to switch script state to invalid index 1"), std::string::npos);
    EXPECT_TRUE(mManager->SwitchState(0));
}

TEST_F(LuaScriptManagerTest, CompileErrorIsCapturedReportedOnce)
{
    mManager->SetErrorCallback(RememberError);
    // A chunk name starting with "=" is used verbatim by Lua, so the message begins "broken:1:".
    Variable result = mManager->RunString(u"x = = 1", u"=broken", kScriptConvertResult);
    EXPECT_TRUE(result.IsEmpty());
    std::string error = ToUtf8(mManager->GetLastError().Text());
    EXPECT_NE(error.find("broken:1:"), std::string::npos) << error;
    // The callback must receive the same text GetLastError holds.
    EXPECT_EQ(ToUtf8(reinterpret_cast<const _char*>(gCallbackText.c_str())), error);
    // Both channels write to the same place here: the line appears once.
    EXPECT_EQ(CountOccurrences(Trace(), "broken:1:"), 1) << Trace();

    // Success clears the last error.
    Run(u"return 1");
    // A later successful run must clear the stored error, not keep the old one.
    EXPECT_TRUE(mManager->GetLastError().IsEmpty());
}

TEST_F(LuaScriptManagerTest, RuntimeErrorCarriesTraceback)
{
    Run(u"local function inner() error('boom') end inner()");
    std::string error = ToUtf8(mManager->GetLastError().Text());
    EXPECT_NE(error.find("boom"), std::string::npos);
    EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
}

// An error value that is not text still leaves a text saying what was
// raised, for the last error, the callback and the log alike.
TEST_F(LuaScriptManagerTest, NonTextErrorGetsAClearText)
{
    mManager->SetErrorCallback(RememberError);
    const struct
    {
        const char16_t* mCode;
        const char* mText;
    } cases[] = {
        {u"error({ code = 1 })", "Script error (error object is a table value)"},
        {u"error(setmetatable({}, { __tostring = function() return 'x' end }))",
         "Script error (error object is a table value)"},
        {u"error(nil)", "Script error (error object is a nil value)"},
        {u"error(true)", "Script error (error object is a boolean value)"},
    };
    for (const auto& item : cases)
    {
        mLog.Clear();
        gCallbackText.clear();
        // An earlier text error is raised first so each case must replace the last error and
        // callback text rather than leave "first" behind.
        Run(u"error('first')");
        Run(item.mCode);
        // Even a table with __tostring gets the fixed table-value text, so its metamethod is not
        // used for the message.
        EXPECT_EQ(ToUtf8(mManager->GetLastError().Text()), item.mText);
        EXPECT_EQ(ToUtf8(reinterpret_cast<const _char*>(gCallbackText.c_str())), item.mText);
        EXPECT_NE(Trace().find(item.mText), std::string::npos) << Trace();
    }
    mManager->SetErrorCallback(nullptr);
}

TEST_F(LuaScriptManagerTest, ResultModes)
{
    // Discard mode returns nothing; the default in Run converts the result.
    EXPECT_TRUE(mManager->RunString(u"return 5", u"=m", kScriptDiscardResult).IsEmpty());
    EXPECT_DOUBLE_EQ(Run(u"return 5").AsDouble(), 5.0);
    int top = lua_gettop(mManager->GetLuaState());
    // Leave mode keeps the returned value on the Lua stack, one above the height recorded before
    // it, and the test pops it.
    mManager->RunString(u"return 'kept'", u"=m", kScriptLeaveResult);
    ASSERT_EQ(lua_gettop(mManager->GetLuaState()), top + 1);
    EXPECT_STREQ(lua_tostring(mManager->GetLuaState(), -1), "kept");
    lua_pop(mManager->GetLuaState(), 1);
    // No stack growth from converted or discarded runs.
    Run(u"return {1, 2}");
    // Converted runs must leave the stack at the recorded height.
    EXPECT_EQ(lua_gettop(mManager->GetLuaState()), top);
}

TEST_F(LuaScriptManagerTest, TableShapesConvert)
{
    Variable array = Run(u"return {1, 2, 3}");
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.ChildCount(), 3);
    // ChildAt(2) is the third element, stored as a double because that is what Lua numbers are.
    EXPECT_EQ(array.ChildAt(2).BaseTypeOf(), static_cast<_dword>(Variable::kDouble));
    EXPECT_DOUBLE_EQ(array.ChildAt(2).AsDouble(), 3.0);

    // Once a table has a named key it becomes a struct; the array entries are named "1" and "2"
    // and keep their numeric key.
    Variable mixed = Run(u"return {1, 2, x = 3}");
    ASSERT_TRUE(mixed.IsStruct());
    EXPECT_EQ(mixed.ChildCount(), 3);
    EXPECT_DOUBLE_EQ(mixed.Find(u"x").AsDouble(), 3.0);
    const Variable& one = mixed.Find(u"1");
    EXPECT_TRUE(one.HasNumericKey());
    EXPECT_DOUBLE_EQ(one.NumericKey(), 1.0);

    // An empty table converts as a struct with no children, not as an array.
    Variable empty = Run(u"return {}");
    EXPECT_TRUE(empty.IsStruct());
    EXPECT_EQ(empty.ChildCount(), 0);

    // The UTF-8 text "né" from the script arrives as UTF-16, and the function value becomes a
    // non-zero reference.
    Variable nested = Run(u"return { name = 'n\u00e9', list = { true, false }, f = function() end }");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(nested.Find(u"name").GetString())), u"n\u00e9");
    EXPECT_TRUE(nested.Find(u"list").IsArray());
    EXPECT_NE(nested.Find(u"f").GetFunction(), 0);

    // A cycle is cut where it closes instead of overflowing the stack.
    Variable cyclic = Run(u"local t = {} t.self = t return t");
    EXPECT_TRUE(cyclic.IsStruct());
}

namespace
{

// A native function that reads its argument with the automatic rules and
// gives the number of values read.
int CountValues(const Variable& value)
{
    // Counts a value and all its descendants: {1, 2, {3}} gives 1 + 1 + 1 + (1 + 1) = 5.
    int count = 1;
    for (int i = 0; i < value.ChildCount(); ++i)
        count += CountValues(value.ChildAt(i));
    return count;
}

int MeasureArgument(IScriptManager& manager, ScriptObject*)
{
    Variable value;
    // An untyped Variable lets GetArgVariable pick the type from the Lua value.
    manager.GetArgVariable(0, value);
    return manager.ReturnInt(CountValues(value));
}

int BufferArgumentSize(IScriptManager& manager, ScriptObject*)
{
    // Typed as kBuffer before reading, so the argument is read as bytes and its size is returned.
    Variable value(u"", Variable::kBuffer);
    manager.GetArgVariable(0, value);
    return manager.ReturnInt(value.GetBufferSize());
}

} // namespace

// Tables shared by reference are read once per reference, so a graph of a
// few tables can stand for an enormous tree: a cycle is cut where it closes,
// and the whole reading has a budget; past it the reading fails as a script
// error of whatever asked for it, with a log line, and nothing half-read.
TEST_F(LuaScriptManagerTest, SharedAndCyclicTablesReadWithinABudget)
{
    // Both members point back at t, so each is cut to an empty value and no error is recorded.
    Variable cyclic = Run(u"local t = {} t.a = t t.b = t return t");
    ASSERT_TRUE(cyclic.IsStruct());
    ASSERT_EQ(cyclic.ChildCount(), 2);
    EXPECT_TRUE(cyclic.Find(u"a").IsEmpty());
    EXPECT_TRUE(cyclic.Find(u"b").IsEmpty());
    EXPECT_TRUE(mManager->GetLastError().IsEmpty());

    Variable loop = Run(u"local t = { name = 'top' } t.child = { back = t, name = 'inner', list = { t, 5 } } "
                        u"return t");
    EXPECT_EQ(ToUtf8(loop.Find(u"child.name").GetString()), "inner");
    // Any reference to an enclosing table is cut, also inside a list, where the other element 5 is
    // kept.
    EXPECT_TRUE(loop.Find(u"child.back").IsEmpty());
    ASSERT_TRUE(loop.Find(u"child.list").IsArray());
    EXPECT_TRUE(loop.Find(u"child.list").ChildAt(0).IsEmpty());
    EXPECT_DOUBLE_EQ(loop.Find(u"child.list").ChildAt(1).AsDouble(), 5.0);

    // Sharing that closes no cycle is followed along every reference.
    Variable shared = Run(u"local x = { leaf = 1 } for i = 1, 8 do x = { a = x, b = x } end return x");
    EXPECT_DOUBLE_EQ(shared.Find(u"a.b.a.b.b.a.a.b.leaf").AsDouble(), 1.0);
    // Each layer wraps two references to the layer below, so the count goes c = 1 + 2c from c = 2
    // (table and leaf): after 8 layers 3 × 256 − 1 = 767.
    EXPECT_EQ(CountValues(shared), 2 * 256 + 255);

    // 2^40 values from 41 tables: every reader stops at the budget.
    Run(u"function huge() local x = {} for i = 1, 40 do x = { a = x, b = x } end return x end "
        u"holder = huge()");
    // Compiled before the readers run so CallFunction0 has a reference that returns the huge
    // table.
    int call = mManager->CompileString(u"return huge()");
    ASSERT_NE(call, 0);
    mManager->RegisterFunction("measure", AsTarget(&MeasureArgument), &FunctionThunk, false);
    struct Reader
    {
        const char* mName;
        std::function<Variable()> mRead;
    };
    const Reader readers[] = {
        {"RunString", [&] { return Run(u"return holder"); }},
        {"GetField", [&] { return mManager->GetField(nullptr, "holder"); }},
        {"CallFunction", [&] { return mManager->CallFunction0(nullptr, call); }},
    };
    // Each failed read must leave the Lua stack at this height.
    int top = lua_gettop(mManager->GetLuaState());
    for (const Reader& reader : readers)
    {
        // The log is cleared so the line found below must come from this reader.
        mLog.Clear();
        Variable result = reader.mRead();
        EXPECT_TRUE(result.IsEmpty()) << reader.mName;
        std::string error = ToUtf8(mManager->GetLastError().Text());
        EXPECT_NE(error.find("too large to convert"), std::string::npos) << reader.mName << ": " << error;
        EXPECT_NE(Trace().find("too large to convert"), std::string::npos) << reader.mName;
        EXPECT_EQ(lua_gettop(mManager->GetLuaState()), top) << reader.mName;
    }
    mManager->Unref(&call);
    // A native function reading it as an argument makes its script fail.
    std::string raised = ToUtf8(Run(u"local ok, e = pcall(measure, holder) return ok and 'passed' or e").GetString());
    EXPECT_NE(raised.find("too large to convert"), std::string::npos) << raised;
    // A small argument still reads: CountValues of {1, 2, {3}} is 5.
    EXPECT_DOUBLE_EQ(Run(u"return measure({ 1, 2, { 3 } })").AsDouble(), 5.0);
}

// Userdata that shares the string metatable carries bytes like a string
// and reads as a Buffer of exactly its bytes; other userdata reads as
// nothing.
TEST_F(LuaScriptManagerTest, StringUserdataReadsAsBuffer)
{
    lua_State* state = mManager->GetLuaState();
    const char bytes[] = {'a', 'b', 0, 'c', 'd'};
    // The metatable fetched from a string literal is the one all strings share; putting it on the
    // userdata makes it read as string bytes.
    std::memcpy(lua_newuserdata(state, sizeof bytes), bytes, sizeof bytes); // u
    lua_pushliteral(state, "");                                             // u ""
    lua_getmetatable(state, -1);                                            // u "" smt
    lua_remove(state, -2);                                                  // u smt
    lua_setmetatable(state, -2);                                            // u
    lua_setfield(state, LUA_GLOBALSINDEX, "bytes");
    // A plain 4-byte userdata with no metatable, which must read as nothing.
    lua_newuserdata(state, 4);
    lua_setfield(state, LUA_GLOBALSINDEX, "opaque");
    mManager->RegisterFunction("bufferSize", AsTarget(&BufferArgumentSize), &FunctionThunk, false);

    auto expectBytes = [&](const Variable& value, const char* where) {
        ASSERT_EQ(value.BaseTypeOf(), static_cast<_dword>(Variable::kBuffer)) << where;
        // Five bytes including the zero at index 2, so the size comes from the userdata, not from
        // the first zero.
        ASSERT_EQ(value.GetBufferSize(), static_cast<int>(sizeof bytes)) << where;
        EXPECT_EQ(std::memcmp(value.GetBufferData(), bytes, sizeof bytes), 0) << where;
    };
    expectBytes(Run(u"return bytes"), "result");
    expectBytes(mManager->GetField(nullptr, "bytes"), "field");
    Variable table = Run(u"return { data = bytes, other = opaque }");
    expectBytes(table.Find(u"data"), "member");
    EXPECT_TRUE(table.Find(u"other").IsEmpty());
    // bytes gives 5 and opaque gives 0, so the sum is 5 + 10 × 0 = 5.
    EXPECT_DOUBLE_EQ(Run(u"return bufferSize(bytes) + 10 * bufferSize(opaque)").AsDouble(), 5.0);
}

TEST_F(LuaScriptManagerTest, ConversionBudgetCountsValuesAndBytes)
{
    // At most 100 values and 1 MiB of converted data per reading.
    mManager->SetConversionBudget(100, 1 << 20);
    // The table itself and its elements.
    EXPECT_EQ(Run(u"local t = {} for i = 1, 99 do t[i] = i end return t").ChildCount(), 99);
    // 99 elements plus the table itself make exactly 100 values and fit; 100 elements make 101 and
    // fail.
    EXPECT_TRUE(Run(u"local t = {} for i = 1, 100 do t[i] = i end return t").IsEmpty());
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("too large"), std::string::npos);
    EXPECT_EQ(Run(u"local t = {} for i = 1, 99 do t['k' .. i] = i end return t").ChildCount(), 99);
    EXPECT_TRUE(Run(u"local t = {} for i = 1, 100 do t['k' .. i] = i end return t").IsEmpty());

    // One 100000-byte text shared five times fits in 1 MiB as wide text,
    // six times does not.
    const char16_t* five = u"local s = string.rep('x', 100000) return { s, s, s, s, s }";
    const char16_t* six = u"local s = string.rep('x', 100000) return { s, s, s, s, s, s }";
    EXPECT_EQ(Run(five).ChildCount(), 5);
    EXPECT_TRUE(Run(six).IsEmpty());
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("too large"), std::string::npos);
}

TEST_F(LuaScriptManagerTest, VariablesRoundTripThroughScript)
{
    Variable tree(u"", Variable::kStruct);
    tree.GetOrAdd(u"title", Variable::kString).SetString(u"Nimbo");
    // 4,000,000,000 does not fit a signed 32-bit value but must arrive in Lua intact as a number.
    tree.GetOrAdd(u"big", Variable::kUInt).SetInteger(4000000000u);
    // A signed char kind holding −5 must arrive as −5.
    tree.GetOrAdd(u"small", Variable::kChar).SetInteger(static_cast<_qword>(-5));
    Variable& bytes = tree.GetOrAdd(u"bytes", Variable::kBuffer);
    const char raw[] = {'a', 0, 'b'};
    // Three bytes with a zero in the middle; #cfg.bytes equal to 3 shows none were dropped.
    bytes.SetBuffer(raw, 3);
    Variable& list = tree.GetOrAdd(u"list", Variable::kInt | Variable::kArrayFlag);
    // Lua counts from 1, so cfg.list[2] is ChildAt(1); element 0 keeps its default.
    list.AddElements(2);
    list.ChildAt(1).SetInteger(7);
    mManager->SetField(nullptr, "cfg", tree);

    Variable result = Run(u"return { cfg.title, cfg.big, cfg.small, #cfg.bytes, cfg.list[2], #cfg.list }");
    ASSERT_EQ(result.ChildCount(), 6);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(result.ChildAt(0).GetString())), u"Nimbo");
    EXPECT_DOUBLE_EQ(result.ChildAt(1).AsDouble(), 4000000000.0);
    EXPECT_DOUBLE_EQ(result.ChildAt(2).AsDouble(), -5.0);
    EXPECT_DOUBLE_EQ(result.ChildAt(3).AsDouble(), 3.0);
    EXPECT_DOUBLE_EQ(result.ChildAt(4).AsDouble(), 7.0);
    EXPECT_DOUBLE_EQ(result.ChildAt(5).AsDouble(), 2.0);

    // The wide-name form of GetField reads back the same tree.
    Variable title = mManager->GetFieldW(nullptr, u"cfg");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title.Find(u"title").GetString())), u"Nimbo");
    EXPECT_TRUE(mManager->GetField(nullptr, "missing").IsEmpty());
}

TEST_F(LuaScriptManagerTest, GetFieldSurvivesFailingIndex)
{
    // Every lookup of a missing global now raises; GetField must catch it and record the message
    // instead of letting it escape.
    Run(u"setmetatable(_G, { __index = function() error('no such global') end })");
    Variable value = mManager->GetField(nullptr, "nothing");
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("no such global"), std::string::npos);
    // Removes the raising lookup again so later runs in this test see ordinary globals.
    Run(u"setmetatable(_G, nil)");
}

// Reading a result back never runs a metamethod outside a protected call: a
// table key whose metatable has a raising __index of its own, or whose
// __tostring raises, is named by its address, through every reader.
TEST_F(LuaScriptManagerTest, RaisingMetatablesOfKeysNeverEscape)
{
    // The first key's metatable has a raising __index of its own, and the second key's __tostring
    // raises; both would fail if used to name the key.
    Run(u"local mt = setmetatable({}, { __index = function() error('lookup in metatable') end })\n"
        u"local raising = setmetatable({}, { __tostring = function() error('no text') end })\n"
        u"holder = { [setmetatable({}, mt)] = 1, [raising] = 2 }");
    ASSERT_TRUE(mManager->GetLastError().IsEmpty()) << ToUtf8(mManager->GetLastError().Text());
    int reader = mManager->CompileString(u"return holder");
    ASSERT_NE(reader, 0);
    Variable results[] = {Run(u"return holder"), mManager->GetField(nullptr, "holder"),
                          mManager->CallFunction0(nullptr, reader)};
    mManager->Unref(&reader);
    for (const Variable& result : results)
    {
        ASSERT_TRUE(result.IsStruct());
        ASSERT_EQ(result.ChildCount(), 2);
        double sum = 0;
        for (int i = 0; i < 2; ++i)
        {
            // rfind with start 0 is a starts-with test: each key is named by its address text.
            EXPECT_EQ(ToUtf8(result.ChildAt(i).Name().Text()).rfind("table: 0x", 0), 0u);
            sum += result.ChildAt(i).AsDouble();
        }
        // Values 1 and 2 sum to 3, so both entries survived.
        EXPECT_DOUBLE_EQ(sum, 3.0);
    }
    // The state must still run code after these readings.
    EXPECT_DOUBLE_EQ(Run(u"return 7").AsDouble(), 7.0);
}

TEST_F(LuaScriptManagerTest, PrintJoinsTextForms)
{
    Run(u"print(nil, true, 1.5, {})");
    std::string log = Trace();
    // print writes its arguments' text forms joined by ", ".
    EXPECT_NE(log.find("nil, true, 1.5, table: 0x"), std::string::npos) << log;
    Run(u"_info('a', 2)");
    EXPECT_NE(Trace().find("a, 2"), std::string::npos);
}

TEST_F(LuaScriptManagerTest, CompiledFunctionsAreCalledByReference)
{
    // Running the compiled chunk defines the global add; Unref then drops the chunk and sets the
    // reference to 0.
    int chunk = mManager->CompileString(u"function add(a, b) return a + b end");
    ASSERT_NE(chunk, 0);
    mManager->CallFunction0(nullptr, chunk);
    mManager->Unref(&chunk);
    EXPECT_EQ(chunk, 0);

    int add = mManager->CompileString(u"return add(...)");
    ASSERT_NE(add, 0);
    // The chunk forwards its arguments to add: 2 + 0.5 = 2.5.
    Variable arguments[2] = {Variable(u"", Variable::kInt), Variable(u"", Variable::kDouble)};
    arguments[0].SetInteger(2);
    arguments[1].SetDouble(0.5);
    EXPECT_DOUBLE_EQ(mManager->CallFunction(nullptr, add, arguments, 2).AsDouble(), 2.5);
    mManager->Unref(&add);

    // Reference 0 calls nothing; a chunk that fails to compile returns 0 and sets the last error.
    EXPECT_TRUE(mManager->CallFunction0(nullptr, 0).IsEmpty());
    EXPECT_EQ(mManager->CompileString(u"return +"), 0);
    EXPECT_FALSE(mManager->GetLastError().IsEmpty());

    int failing = mManager->CompileString(u"error('inside')");
    EXPECT_TRUE(mManager->CallFunction0(nullptr, failing).IsEmpty());
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("inside"), std::string::npos);
    mManager->Unref(&failing);
}

TEST_F(LuaScriptManagerTest, BuffersSkipByteOrderMarkAndNameTheChunk)
{
    // Three UTF-8 byte order mark bytes ahead of the code, which RunBuffer must skip.
    const char code[] = "\xEF\xBB\xBFreturn 'bom ok'";
    ByteBuffer buffer;
    buffer.Assign(code, static_cast<int>(sizeof code - 1), true);
    buffer.SetSourceName(u"launcher.lua");
    EXPECT_EQ(std::u16string(
                  reinterpret_cast<const char16_t*>(mManager->RunBuffer(buffer, kScriptConvertResult).GetString())),
              u"bom ok");

    const char broken[] = "local x = \n error('bad line')";
    buffer.Assign(broken, static_cast<int>(sizeof broken - 1), true);
    buffer.SetSourceName(u"config.lua");
    mManager->RunBuffer(buffer, kScriptConvertResult);
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("config.lua:2:"), std::string::npos);
    // No native call was open, so no error is left waiting for one.
    EXPECT_DOUBLE_EQ(Run(u"return TestButton.count()").AsDouble(), 0.0);
}

// A compiled buffer or file is its whole content, zero bytes included, and
// its errors name its source.
TEST_F(LuaScriptManagerTest, CompiledBuffersAndFilesKeepEveryByteAndTheirName)
{
    // #'a\0b' is 3 and #'\0\0' is 2, so 3 + 10 × 2 = 23 only if no zero byte cut the chunk.
    const char code[] = "return #'a\0b' + 10 * #'\0\0'";
    const char failing[] = "local x = 1\nerror('named')";
    TempFolder folder;
    WideString codePath = folder.Join(u"nul.lua");
    WideString failingPath = folder.Join(u"failing.lua");
    ASSERT_TRUE(WriteFileBytes(codePath.Text(), code, static_cast<int>(sizeof code - 1)));
    ASSERT_TRUE(WriteFileBytes(failingPath.Text(), failing, static_cast<int>(sizeof failing - 1)));

    ByteBuffer buffer;
    buffer.Assign(code, static_cast<int>(sizeof code - 1), true);
    buffer.SetSourceName(u"nul.lua");
    int fromBuffer = mManager->CompileBuffer(buffer);
    int fromFile = mManager->CompileFile(codePath.Text());
    for (int reference : {fromBuffer, fromFile})
    {
        ASSERT_NE(reference, 0) << ToUtf8(mManager->GetLastError().Text());
        EXPECT_DOUBLE_EQ(mManager->CallFunction0(nullptr, reference).AsDouble(), 23.0);
    }
    mManager->Unref(&fromBuffer);
    mManager->Unref(&fromFile);

    buffer.Assign(failing, static_cast<int>(sizeof failing - 1), true);
    buffer.SetSourceName(u"config/named.lua");
    fromBuffer = mManager->CompileBuffer(buffer);
    fromFile = mManager->CompileFile(failingPath.Text());
    const std::string names[] = {"config/named.lua:2:", ToUtf8(failingPath.Text()) + ":2:"};
    int references[] = {fromBuffer, fromFile};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_NE(references[i], 0);
        mManager->CallFunction0(nullptr, references[i]);
        std::string error = ToUtf8(mManager->GetLastError().Text());
        EXPECT_EQ(error.find(names[i]), 0u) << error;
        mManager->Unref(&references[i]);
    }
}

// Chunks from outside (strings, buffers, files) load as source text only:
// precompiled bytecode is refused before it runs.
TEST_F(LuaScriptManagerTest, ChunksFromOutsideLoadAsTextOnly)
{
    Run(u"dumped = string.dump(function() ran = true return 'bytecode ran' end)");
    lua_State* state = mManager->GetLuaState();
    lua_getfield(state, LUA_GLOBALSINDEX, "dumped");
    std::size_t length = 0;
    const char* bytes = lua_tolstring(state, -1, &length);
    ASSERT_NE(bytes, nullptr);
    // Dumped bytecode begins with the escape byte.
    ASSERT_EQ(bytes[0], '\x1b');
    ByteBuffer bytecode;
    bytecode.Assign(bytes, static_cast<int>(length), true);
    bytecode.SetSourceName(u"compiled.lua");
    std::u16string wide;
    // Each byte becomes one UTF-16 unit of the same value for the string-based entry points.
    for (std::size_t i = 0; i < length; ++i)
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    lua_pop(state, 1);
    TempFolder folder;
    WideString path = folder.Join(u"compiled.lua");
    ASSERT_TRUE(WriteFileBytes(path.Text(), bytes, static_cast<int>(length)));

    auto expectRefused = [&](const char* how) {
        EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("wrong mode"), std::string::npos)
            << how << ": " << ToUtf8(mManager->GetLastError().Text());
    };
    EXPECT_TRUE(mManager->RunBuffer(bytecode, kScriptConvertResult).IsEmpty());
    expectRefused("RunBuffer");
    EXPECT_TRUE(mManager->RunFile(path.Text(), kScriptConvertResult).IsEmpty());
    expectRefused("RunFile");
    EXPECT_TRUE(mManager->RunString(wide.c_str(), u"=s", kScriptConvertResult).IsEmpty());
    expectRefused("RunString");
    EXPECT_EQ(mManager->CompileBuffer(bytecode), 0);
    expectRefused("CompileBuffer");
    EXPECT_EQ(mManager->CompileFile(path.Text()), 0);
    expectRefused("CompileFile");
    EXPECT_EQ(mManager->CompileString(wide.c_str()), 0);
    expectRefused("CompileString");
    // ran is still nil, so no refused bytecode ever ran.
    EXPECT_TRUE(Run(u"return ran == nil").GetBool());

    // Scripts cannot load bytecode either, whatever mode they ask for.
    Variable refused = Run(u"local a, ea = loadstring(dumped)\n"
                           u"local b, eb = load(dumped, 'x', 'b')\n"
                           u"local sent = false\n"
                           u"local c, ec = load(function() if sent then return nil end sent = true return dumped end)\n"
                           u"return { a == nil and b == nil and c == nil, ea, eb, ec,\n"
                           u"         loadstring('return 2')() + load('return 3', 'y', 'bt')() }");
    ASSERT_EQ(refused.ChildCount(), 5) << ToUtf8(mManager->GetLastError().Text());
    EXPECT_TRUE(refused.ChildAt(0).GetBool());
    for (int i = 1; i <= 3; ++i)
        EXPECT_NE(ToUtf8(refused.ChildAt(i).GetString()).find("wrong mode"), std::string::npos) << i;
    EXPECT_DOUBLE_EQ(refused.ChildAt(4).AsDouble(), 5.0);
    EXPECT_TRUE(Run(u"return ran == nil").GetBool());
}

TEST_F(LuaScriptManagerTest, FilesComeFromDiskOrTheInstalledLoader)
{
    TempFolder folder;
    WideString path = folder.Join(u"config.lua");
    const char code[] = "return 40 + 2";
    ASSERT_TRUE(WriteFileBytes(path.Text(), code, static_cast<int>(sizeof code - 1)));
    EXPECT_DOUBLE_EQ(mManager->RunFile(path.Text(), kScriptConvertResult).AsDouble(), 42.0);
    int compiled = mManager->CompileFile(path.Text());
    EXPECT_NE(compiled, 0);
    mManager->Unref(&compiled);
    // A missing file gives an empty result and compiles to 0.
    EXPECT_TRUE(mManager->RunFile(folder.Join(u"missing.lua").Text(), kScriptConvertResult).IsEmpty());
    EXPECT_EQ(mManager->CompileFile(folder.Join(u"missing.lua").Text()), 0);

    // With a resource manager active, the installed loader serves the file.
    SetScriptFileLoader([](const _char*, ByteBuffer& buffer) {
        static const char packed[] = "return 'from storage'";
        buffer.Assign(packed, static_cast<int>(sizeof packed - 1), true);
        return true;
    });
    int dummy = 0;
    // mResourceManager is set just before RunFile; it and the loader are cleared straight after,
    // before any check can end the test early.
    GetEngineContext().mResourceManager = reinterpret_cast<IResourceManager*>(&dummy);
    Variable fromStorage = mManager->RunFile(u"anything.lua", kScriptConvertResult);
    GetEngineContext().mResourceManager = nullptr;
    SetScriptFileLoader(nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(fromStorage.GetString())), u"from storage");
}

// Both builds' LuaJIT (2.1.0~beta3, x86_64) accept a custom allocator and
// allow wrapping the allocator of a running state, which allocation
// counting relies on.
TEST(LuaJitAllocatorTest, StatesAcceptWrappedAllocators)
{
    lua_State* state = luaL_newstate();
    ASSERT_NE(state, nullptr);
    void* data = nullptr;
    lua_Alloc original = lua_getallocf(state, &data);
    ASSERT_NE(original, nullptr);
    // Static because the captureless lambda below must convert to a plain lua_Alloc pointer and
    // cannot capture.
    static lua_Alloc sOriginal;
    static int sCalls;
    sOriginal = original;
    sCalls = 0;
    lua_setallocf(
        state,
        [](void* ud, void* p, size_t o, size_t n) -> void* {
            ++sCalls;
            return sOriginal(ud, p, o, n);
        },
        data);
    // Creating 100 tables must make more than 100 calls through the wrapper.
    luaL_dostring(state, "local t = {} for i = 1, 100 do t[i] = {} end");
    EXPECT_GT(sCalls, 100);
    // The original allocator is put back before lua_close frees the state.
    lua_setallocf(state, original, data);
    lua_close(state);
}

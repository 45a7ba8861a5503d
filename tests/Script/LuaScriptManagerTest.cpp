#include <lua.hpp>

#include "Common/Memory.h"
#include "Platform/ScriptFileSource.h"
#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

std::u16string gCallbackText;
void RememberError(const _char* text)
{
    gCallbackText = text;
}

int CountOccurrences(const std::string& text, const std::string& part)
{
    int count = 0;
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
    Variable result = Run(u"return { io == nil, os == nil, require == nil, package == nil, "
                          u"type(bit) == 'table', type(debug) == 'table', jit.status() == false }");
    ASSERT_TRUE(result.IsArray());
    ASSERT_EQ(result.ChildCount(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(result.ChildAt(i).GetBool()) << i;
}

TEST_F(LuaScriptManagerTest, SwitchStateRejectsBadIndex)
{
    lua_State* before = mManager->GetLuaState();
    EXPECT_FALSE(mManager->SwitchState(1));
    EXPECT_FALSE(mManager->SwitchState(-1));
    EXPECT_EQ(mManager->GetLuaState(), before);
    EXPECT_NE(Trace().find("[LS] Failed to switch script state to invalid index 1"), std::string::npos);
    EXPECT_TRUE(mManager->SwitchState(0));
}

TEST_F(LuaScriptManagerTest, CompileErrorIsCapturedReportedOnce)
{
    mManager->SetErrorCallback(RememberError);
    Variable result = mManager->RunString(u"x = = 1", u"=broken", kScriptConvertResult);
    EXPECT_TRUE(result.IsEmpty());
    std::string error = ToUtf8(mManager->GetLastError().Text());
    EXPECT_NE(error.find("broken:1:"), std::string::npos) << error;
    EXPECT_EQ(ToUtf8(reinterpret_cast<const _char*>(gCallbackText.c_str())), error);
    // Both channels write to the same place here: the line appears once.
    EXPECT_EQ(CountOccurrences(Trace(), "broken:1:"), 1) << Trace();

    // Success clears the last error.
    Run(u"return 1");
    EXPECT_TRUE(mManager->GetLastError().IsEmpty());
}

TEST_F(LuaScriptManagerTest, RuntimeErrorCarriesTraceback)
{
    Run(u"local function inner() error('boom') end inner()");
    std::string error = ToUtf8(mManager->GetLastError().Text());
    EXPECT_NE(error.find("boom"), std::string::npos);
    EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
}

TEST_F(LuaScriptManagerTest, NonTextErrorLeavesLastErrorEmpty)
{
    Run(u"error('first')");
    ASSERT_FALSE(mManager->GetLastError().IsEmpty());
    Run(u"error({ code = 1 })");
    EXPECT_TRUE(mManager->GetLastError().IsEmpty());
}

TEST_F(LuaScriptManagerTest, ResultModes)
{
    EXPECT_TRUE(mManager->RunString(u"return 5", u"=m", kScriptDiscardResult).IsEmpty());
    EXPECT_DOUBLE_EQ(Run(u"return 5").AsDouble(), 5.0);
    int top = lua_gettop(mManager->GetLuaState());
    mManager->RunString(u"return 'kept'", u"=m", kScriptLeaveResult);
    ASSERT_EQ(lua_gettop(mManager->GetLuaState()), top + 1);
    EXPECT_STREQ(lua_tostring(mManager->GetLuaState(), -1), "kept");
    lua_pop(mManager->GetLuaState(), 1);
    // No stack growth from converted or discarded runs.
    Run(u"return {1, 2}");
    EXPECT_EQ(lua_gettop(mManager->GetLuaState()), top);
}

TEST_F(LuaScriptManagerTest, TableShapesConvert)
{
    Variable array = Run(u"return {1, 2, 3}");
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.ChildCount(), 3);
    EXPECT_EQ(array.ChildAt(2).BaseTypeOf(), static_cast<_dword>(Variable::kDouble));
    EXPECT_DOUBLE_EQ(array.ChildAt(2).AsDouble(), 3.0);

    Variable mixed = Run(u"return {1, 2, x = 3}");
    ASSERT_TRUE(mixed.IsStruct());
    EXPECT_EQ(mixed.ChildCount(), 3);
    EXPECT_DOUBLE_EQ(mixed.Find(u"x").AsDouble(), 3.0);
    const Variable& one = mixed.Find(u"1");
    EXPECT_TRUE(one.HasNumericKey());
    EXPECT_DOUBLE_EQ(one.NumericKey(), 1.0);

    Variable empty = Run(u"return {}");
    EXPECT_TRUE(empty.IsStruct());
    EXPECT_EQ(empty.ChildCount(), 0);

    Variable nested = Run(u"return { name = 'n\u00e9', list = { true, false }, f = function() end }");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(nested.Find(u"name").GetString())), u"n\u00e9");
    EXPECT_TRUE(nested.Find(u"list").IsArray());
    EXPECT_NE(nested.Find(u"f").GetFunction(), 0);

    // A cycle is cut at the depth limit instead of overflowing the stack.
    Variable cyclic = Run(u"local t = {} t.self = t return t");
    EXPECT_TRUE(cyclic.IsStruct());
}

TEST_F(LuaScriptManagerTest, VariablesRoundTripThroughScript)
{
    Variable tree(u"", Variable::kStruct);
    tree.GetOrAdd(u"title", Variable::kString).SetString(u"Nimbo");
    tree.GetOrAdd(u"big", Variable::kUInt).SetInteger(4000000000u);
    tree.GetOrAdd(u"small", Variable::kChar).SetInteger(static_cast<_qword>(-5));
    Variable& bytes = tree.GetOrAdd(u"bytes", Variable::kBuffer);
    const char raw[] = {'a', 0, 'b'};
    bytes.SetBuffer(raw, 3);
    Variable& list = tree.GetOrAdd(u"list", Variable::kInt | Variable::kArrayFlag);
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

    Variable title = mManager->GetFieldW(nullptr, u"cfg");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(title.Find(u"title").GetString())), u"Nimbo");
    EXPECT_TRUE(mManager->GetField(nullptr, "missing").IsEmpty());
}

TEST_F(LuaScriptManagerTest, GetFieldSurvivesFailingIndex)
{
    Run(u"setmetatable(_G, { __index = function() error('no such global') end })");
    Variable value = mManager->GetField(nullptr, "nothing");
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("no such global"), std::string::npos);
    Run(u"setmetatable(_G, nil)");
}

TEST_F(LuaScriptManagerTest, PrintJoinsTextForms)
{
    Run(u"print(nil, true, 1.5, {})");
    std::string log = Trace();
    EXPECT_NE(log.find("nil, true, 1.5, table: 0x"), std::string::npos) << log;
    Run(u"_info('a', 2)");
    EXPECT_NE(Trace().find("a, 2"), std::string::npos);
}

TEST_F(LuaScriptManagerTest, CompiledFunctionsAreCalledByReference)
{
    int chunk = mManager->CompileString(u"function add(a, b) return a + b end");
    ASSERT_NE(chunk, 0);
    mManager->CallFunction0(nullptr, chunk);
    mManager->Unref(&chunk);
    EXPECT_EQ(chunk, 0);

    int add = mManager->CompileString(u"return add(...)");
    ASSERT_NE(add, 0);
    Variable arguments[2] = {Variable(u"", Variable::kInt), Variable(u"", Variable::kDouble)};
    arguments[0].SetInteger(2);
    arguments[1].SetDouble(0.5);
    EXPECT_DOUBLE_EQ(mManager->CallFunction(nullptr, add, arguments, 2).AsDouble(), 2.5);
    mManager->Unref(&add);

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
    const char code[] = "\xEF\xBB\xBFreturn 'bom ok'";
    ByteBuffer buffer;
    buffer.Assign(code, static_cast<int>(sizeof code - 1), true);
    buffer.SetSourceName(u"launcher.lua");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(
                  mManager->RunBuffer(buffer, kScriptConvertResult).GetString())),
              u"bom ok");

    const char broken[] = "local x = \n error('bad line')";
    buffer.Assign(broken, static_cast<int>(sizeof broken - 1), true);
    buffer.SetSourceName(u"config.lua");
    mManager->RunBuffer(buffer, kScriptConvertResult);
    EXPECT_NE(ToUtf8(mManager->GetLastError().Text()).find("config.lua:2:"), std::string::npos);
    // No native call was open, so no error is left waiting for one.
    EXPECT_DOUBLE_EQ(Run(u"return TestButton.count()").AsDouble(), 0.0);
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
    EXPECT_TRUE(mManager->RunFile(folder.Join(u"missing.lua").Text(), kScriptConvertResult).IsEmpty());
    EXPECT_EQ(mManager->CompileFile(folder.Join(u"missing.lua").Text()), 0);

    // With a resource manager active, the installed loader serves the file.
    SetScriptFileLoader([](const _char*, ByteBuffer& buffer) {
        static const char packed[] = "return 'from storage'";
        buffer.Assign(packed, static_cast<int>(sizeof packed - 1), true);
        return true;
    });
    int dummy = 0;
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
    luaL_dostring(state, "local t = {} for i = 1, 100 do t[i] = {} end");
    EXPECT_GT(sCalls, 100);
    lua_setallocf(state, original, data);
    lua_close(state);
}

// A script manager with a small native class for the script host tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Common/EngineContext.h"
#include "Common/TestSupport.h"
#include "Script/LuaScriptManager.h"
#include "Script/ScriptClassBuilder.h"
#include "Script/ScriptObject.h"
#include "Script/ScriptPrint.h"

namespace Nimbo
{
namespace Testing
{

// A button-like native object: `text` read-write, `id` read-only,
// `onClick` stored under the object key 16, `setText` without a result (so
// it chains), `getText`, `fail` raising an error.
class TestButton : public ScriptObject
{
public:
    // Slot key passed to StoreArgFunction when a click handler is stored on a button.
    static constexpr int kClickKey = 16;
    // Number of buttons alive. TearDown expects 0 once the manager is deleted, so script-created
    // buttons must be destroyed with the manager.
    static inline int sLive = 0;
    // Ids come from a pre-increment, so the first button gets 1. The counter is not reset between
    // tests.
    static inline int sNextId = 0;

    explicit TestButton(IScriptManager& manager) : mId(++sNextId)
    {
        ++sLive;
        manager.BindObject("TestButton", this, false);
    }
    ~TestButton() override
    {
        --sLive;
    }

    std::u16string mText;
    int mId;
    int mClickKey = 0;
};

// Base fixture that gives each test a fresh LuaScriptManager with print functions and TestButton
// registered.
class ScriptTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs code and gives the converted result.
    Variable Run(const char16_t* code);
    // Converts the captured debug log to UTF-8 for searching.
    std::string Trace() const;

    LogCapture mLog;
    LuaScriptManager* mManager = nullptr;
};

namespace
{

ScriptObject* MakeButton(IScriptManager& manager)
{
    return new TestButton(manager);
}

int SetText(IScriptManager& manager, ScriptObject* self)
{
    static_cast<TestButton*>(self)->mText = manager.GetArgString(0);
    return kNoScriptResult;
}

int GetText(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnString(static_cast<TestButton*>(self)->mText.c_str());
}

int GetId(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnInt(static_cast<TestButton*>(self)->mId);
}

// A stored key of 0 means that no handler was set, and then an empty Variable is returned instead
// of the function.
int GetClick(IScriptManager& manager, ScriptObject* self)
{
    Variable function(u"", Variable::kFunction);
    function.SetFunction(static_cast<TestButton*>(self)->mClickKey);
    if (static_cast<TestButton*>(self)->mClickKey == 0)
        return manager.ReturnVariable(Variable());
    return manager.ReturnVariable(function);
}

int SetClick(IScriptManager& manager, ScriptObject* self)
{
    auto* button = static_cast<TestButton*>(self);
    // Stores argument 0 on the object under kClickKey and keeps the returned key for GetClick.
    button->mClickKey = manager.StoreArgFunction(self, TestButton::kClickKey, 0);
    return kNoScriptResult;
}

// Builds the message from the script argument; for example, fail('y') raises "refused: y".
int Fail(IScriptManager& manager, ScriptObject*)
{
    std::u16string text = u"refused: ";
    text += manager.GetArgString(0);
    manager.RaiseError(text.c_str());
    return manager.ReturnInt(1);
}

int Count(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(TestButton::sLive);
}

} // namespace

// Registers TestButton with its methods, the static `count`, the read-write `text` and `onClick`
// properties and the read-only `id` property.
inline void RegisterTestButton(IScriptManager& manager)
{
    ScriptClassBuilder button(manager, "TestButton", 30, &MakeButton);
    button.Method("setText", &SetText)
        .Method("getText", &GetText)
        .Method("fail", &Fail)
        .Function("count", &Count)
        .Property("text", &GetText, &SetText)
        .Property("id", &GetId)
        .Property("onClick", &GetClick, &SetClick);
}

inline void ScriptTest::SetUp()
{
    // The engine context must hold no script manager, which checks that the previous test's
    // manager was fully torn down.
    ASSERT_EQ(GetEngineContext().mScriptManager, nullptr);
    mManager = new LuaScriptManager();
    RegisterPrintFunctions(*mManager);
    RegisterTestButton(*mManager);
    mLog.Clear();
}

inline void ScriptTest::TearDown()
{
    // Deleting the manager is expected to clear the engine context and destroy every bound button.
    delete mManager;
    EXPECT_EQ(GetEngineContext().mScriptManager, nullptr);
    EXPECT_EQ(TestButton::sLive, 0);
    // Resets the live count so that a leak in one test does not also fail the next.
    TestButton::sLive = 0;
}

inline Variable ScriptTest::Run(const char16_t* code)
{
    // Runs under the chunk name "=test" and converts the result into a Variable.
    return mManager->RunString(code, u"=test", kScriptConvertResult);
}

inline std::string ScriptTest::Trace() const
{
    return ToUtf8(WideString(mLog.DebugText().c_str()).Text());
}

} // namespace Testing
} // namespace Nimbo

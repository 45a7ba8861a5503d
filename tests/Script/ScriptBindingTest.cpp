#include <chrono>
#include <cstring>
#include <thread>

#include "Script/ScriptClassBuilder.h"
#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

int Probe(IScriptManager& manager, ScriptObject*)
{
    // Beyond the last argument: neutral values.
    bool neutral = manager.GetArgInt(5) == 0 && manager.GetArgString(5)[0] == 0 && manager.GetArgObject(5) == nullptr;
    bool plainTableIsNoObject = manager.GetArgObject(0) == nullptr;
    return manager.ReturnBool(neutral && plainTableIsNoObject && manager.GetArgCount() == 2);
}

int Echo(IScriptManager& manager, ScriptObject*)
{
    // Hands an argument string straight back: ending the call must not
    // free it before it is converted.
    return manager.ReturnString(manager.GetArgString(0));
}

} // namespace

class ScriptBindingTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        mManager->RegisterFunction("probe", AsTarget(&Probe), &FunctionThunk, false);
        mManager->RegisterFunction("echo", AsTarget(&Echo), &FunctionThunk, false);
    }
    std::string Text(const char16_t* code)
    {
        return ToUtf8(Run(code).GetString());
    }
};

TEST_F(ScriptBindingTest, MethodsPropertiesAndChaining)
{
    EXPECT_EQ(Text(u"b = TestButton.new() b:setText('a'):setText('b') return b:getText()"), "b");
    EXPECT_EQ(Text(u"b.text = 'via property' return b.text"), "via property");
    EXPECT_TRUE(Run(u"return getmetatable(b) == TestButton").GetBool());
    EXPECT_DOUBLE_EQ(Run(u"return b.typeid + TestButton.typeid").AsDouble(), 60.0);
    EXPECT_EQ(Text(u"return tostring(b)").rfind("table: 0x", 0), 0u);
    EXPECT_EQ(Text(u"return TestButton.tostring"), "");
    EXPECT_DOUBLE_EQ(Run(u"return TestButton.count()").AsDouble(), 1.0);
    EXPECT_EQ(mManager->CallDepth(), 0);
}

TEST_F(ScriptBindingTest, TypeStringOnClassAndInstances)
{
    // A UTF-8 class name comes back byte for byte.
    ScriptClassBuilder(*mManager, "Kn\xC3\xB6pfchen", 31, &MakeButton).End();
    struct Case
    {
        const char16_t* mCode;
        const char* mExpected;
    } cases[] = {
        {u"return TestButton.typestr", "TestButton"},
        {u"return TestButton.new().typestr", "TestButton"},
        {u"return getmetatable(TestButton.new()).typestr", "TestButton"},
        {u"return _G['Kn\u00f6pfchen'].typestr", "Kn\xC3\xB6pfchen"},
        // Held by the class table itself and by the class metatable, never
        // copied into an object's own table.
        {u"return rawget(TestButton, 'typestr')", "TestButton"},
        {u"return tostring(rawget(TestButton.new(), 'typestr'))", "nil"},
        // An instance's assignment shadows it for that instance only.
        {u"local a, b = TestButton.new(), TestButton.new() a.typestr = 'mine' return a.typestr .. ',' .. b.typestr",
         "mine,TestButton"},
        // The class table's own copy is separate from the instances' one.
        {u"TestButton.typestr = 'Renamed' return TestButton.typestr .. ',' .. TestButton.new().typestr",
         "Renamed,TestButton"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Text(test.mCode), test.mExpected) << ToUtf8(WideString(test.mCode).Text());
}

TEST_F(ScriptBindingTest, MethodCalledWithoutObjectDoesNothing)
{
    Variable results = Run(u"b = TestButton.new() b:setText('kept') "
                           u"return { select('#', b.getText()), select('#', b.setText({}, 'x')) }");
    ASSERT_EQ(results.ChildCount(), 2);
    EXPECT_DOUBLE_EQ(results.ChildAt(0).AsDouble(), 0.0);
    EXPECT_DOUBLE_EQ(results.ChildAt(1).AsDouble(), 0.0);
    EXPECT_EQ(Text(u"return b:getText()"), "kept");
}

TEST_F(ScriptBindingTest, EventFunctionStoredUnderObjectKey)
{
    Run(u"b = TestButton.new() clicks = 0 b.onClick = function(self) clicks = clicks + 1 return 'clicked' end");
    EXPECT_TRUE(Run(u"return rawget(b, 'onClick') == nil").GetBool());
    EXPECT_TRUE(Run(u"return type(b.onClick) == 'function'").GetBool());

    Variable global = mManager->GetField(nullptr, "b");
    auto* button = static_cast<TestButton*>(global.GetObject());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->mClickKey, TestButton::kClickKey);
    Variable result = mManager->CallFunction0(button, TestButton::kClickKey);
    EXPECT_EQ(ToUtf8(result.GetString()), "clicked");
    EXPECT_DOUBLE_EQ(Run(u"b.onClick() return clicks").AsDouble(), 2.0);

    int key = button->mClickKey;
    mManager->ClearObjectFunction(button, &key);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(mManager->CallFunction0(button, TestButton::kClickKey).IsEmpty());
}

TEST_F(ScriptBindingTest, ClassMembersReachEveryInstance)
{
    Run(u"old = TestButton.new() function TestButton.describe(self) return 'id ' .. self.id end");
    EXPECT_EQ(Text(u"return old:describe()"), "id " + std::to_string(TestButton::sNextId));
    EXPECT_TRUE(Run(u"return TestButton.new():describe() ~= nil").GetBool());
    EXPECT_TRUE(Run(u"return TestButton.nothing == nil").GetBool());
    // A class-level tostring is used by tostring() on instances.
    EXPECT_EQ(Text(u"function TestButton.tostring(self) return 'button' end return tostring(old)"), "button");
}

// Metamethods a script gives a class apply to the instances that already
// exist exactly as to those made afterwards.
TEST_F(ScriptBindingTest, ClassMetamethodsReachExistingAndNewInstances)
{
    Variable result = Run(u"local early = TestButton.new() early.text = 'same'\n"
                          u"TestButton.__eq = function(a, b) return a.text == b.text end\n"
                          u"TestButton.__concat = function(a, b)\n"
                          u"  local function part(v) return type(v) == 'table' and v.text or v end\n"
                          u"  return part(a) .. '|' .. part(b)\n"
                          u"end\n"
                          u"TestButton.__tostring = function(self) return 'button ' .. self.text end\n"
                          u"local late = TestButton.new() late.text = 'same' pair = { early, late }\n"
                          u"local other = TestButton.new() other.text = 'other'\n"
                          u"return { early == late, late == early, early == other, tostring(early),\n"
                          u"         tostring(late), early .. late, 'x' .. early, late .. 1,\n"
                          u"         getmetatable(early) == TestButton, early:getText() }");
    ASSERT_EQ(result.ChildCount(), 10) << ToUtf8(mManager->GetLastError().Text());
    EXPECT_TRUE(result.ChildAt(0).GetBool());
    EXPECT_TRUE(result.ChildAt(1).GetBool());
    EXPECT_FALSE(result.ChildAt(2).GetBool());
    EXPECT_EQ(ToUtf8(result.ChildAt(3).GetString()), "button same");
    EXPECT_EQ(ToUtf8(result.ChildAt(4).GetString()), "button same");
    EXPECT_EQ(ToUtf8(result.ChildAt(5).GetString()), "same|same");
    EXPECT_EQ(ToUtf8(result.ChildAt(6).GetString()), "x|same");
    EXPECT_EQ(ToUtf8(result.ChildAt(7).GetString()), "same|1");
    EXPECT_TRUE(result.ChildAt(8).GetBool());
    EXPECT_EQ(ToUtf8(result.ChildAt(9).GetString()), "same");

    // Taking a metamethod away takes it from every instance too.
    EXPECT_FALSE(Run(u"TestButton.__eq = nil return pair[1] == pair[2]").GetBool());
    EXPECT_TRUE(Run(u"return rawequal(pair[1], pair[1]) and pair[1].text == pair[2].text").GetBool());
}

TEST_F(ScriptBindingTest, ReadOnlyPropertyIsShadowedByAssignment)
{
    Run(u"b = TestButton.new() realId = b.id b.id = 'mine'");
    EXPECT_EQ(Text(u"return b.id"), "mine");
    EXPECT_TRUE(Run(u"return rawget(b, 'id') == 'mine' and realId > 0").GetBool());
    // Number keys are stored under their text form.
    EXPECT_EQ(Text(u"b[7] = 'seven' return rawget(b, '7')"), "seven");
}

TEST_F(ScriptBindingTest, ArgumentsAndStringsAtTheEdges)
{
    EXPECT_TRUE(Run(u"return probe({}, 2)").GetBool());
    EXPECT_EQ(Text(u"return echo('abc')"), "abc");
    EXPECT_DOUBLE_EQ(Run(u"return #echo(string.rep('x', 2000))").AsDouble(), 2000.0);
    EXPECT_DOUBLE_EQ(Run(u"local b = TestButton.new() b:setText(string.rep('y', 2000)) return #b:getText()").AsDouble(),
                     2000.0);
    EXPECT_EQ(Text(u"return echo(12.5)"), "12.5");
}

TEST_F(ScriptBindingTest, RaisedErrorFailsTheCallingScript)
{
    Variable result = Run(u"local b = TestButton.new() local ok, err = pcall(b.fail, b, 'x') return { ok, err }");
    ASSERT_EQ(result.ChildCount(), 2);
    EXPECT_FALSE(result.ChildAt(0).GetBool());
    EXPECT_EQ(ToUtf8(result.ChildAt(1).GetString()), "refused: x");
    EXPECT_EQ(mManager->CallDepth(), 0);
    // Nothing stays pending for the next call.
    EXPECT_EQ(Text(u"return echo('next')"), "next");
}

TEST_F(ScriptBindingTest, NativeObjectsLiveWhilePinnedReferencedOrHeld)
{
    auto* pinned = new TestButton(*mManager);
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 1) << "a pinned object survives collection";

    // Handing it to a script unpins it; once unreachable it is deleted.
    Variable object(u"", Variable::kObject);
    object.SetObject(pinned);
    mManager->SetField(nullptr, "handed", object);
    Run(u"handed = nil");
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 0);

    auto* held = new TestButton(*mManager);
    mManager->AddNativeRef(held);
    Variable heldObject(u"", Variable::kObject);
    heldObject.SetObject(held);
    mManager->SetField(nullptr, "held", heldObject);
    Run(u"held = nil");
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 1) << "a native reference keeps it";
    mManager->ReleaseNativeRef(held);
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 0);
}

TEST_F(ScriptBindingTest, OwnersAndRetainedReferencesKeepChildren)
{
    Run(u"owner = TestButton.new()");
    auto* owner = static_cast<TestButton*>(mManager->GetField(nullptr, "owner").GetObject());
    auto* child = new TestButton(*mManager);
    EXPECT_EQ(mManager->AttachChild(owner, child), child);
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 2);
    mManager->PushRetainRef(child);
    mManager->DetachChild(owner, child);
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 2) << "retained";
    mManager->PopRetainRef(child);
    mManager->CollectGarbage();
    EXPECT_EQ(TestButton::sLive, 1);
}

TEST_F(ScriptBindingTest, NativeDeleteLeavesAHarmlessTable)
{
    auto* button = new TestButton(*mManager);
    Variable object(u"", Variable::kObject);
    object.SetObject(button);
    mManager->SetField(nullptr, "gone", object);
    delete button;
    // The table no longer names the object: methods do nothing.
    Variable result = Run(u"return { select('#', gone:getText()), tostring(gone) }");
    EXPECT_DOUBLE_EQ(result.ChildAt(0).AsDouble(), 0.0);
    EXPECT_EQ(ToUtf8(result.ChildAt(1).GetString()).rfind("table: 0x", 0), 0u);
    EXPECT_EQ(mManager->GetField(nullptr, "gone").GetObject(), nullptr);
    mManager->CollectGarbage();
}

namespace
{

// An object that ends its own life inside one of its calls. Its storage is
// kept and filled with a pattern when it is deleted: a later write to the
// object changes the pattern, a later read of its fields meets it.
class SelfDeleting : public ScriptObject
{
public:
    static constexpr unsigned char kPattern = 0xA5;
    alignas(16) static inline unsigned char sStorage[256];
    static inline bool sInUse = false;

    static void* operator new(std::size_t size)
    {
        EXPECT_FALSE(sInUse);
        EXPECT_LE(size, sizeof sStorage);
        sInUse = true;
        return sStorage;
    }
    static void operator delete(void* storage)
    {
        std::memset(storage, kPattern, sizeof sStorage);
        sInUse = false;
    }
    static bool StorageUntouched()
    {
        for (unsigned char byte : sStorage)
        {
            if (byte != kPattern)
                return false;
        }
        return !sInUse;
    }

    explicit SelfDeleting(IScriptManager& manager)
    {
        manager.BindObject("SelfDeleting", this, false);
    }
};

ScriptObject* MakeSelfDeleting(IScriptManager& manager)
{
    return new SelfDeleting(manager);
}

int Dispose(IScriptManager&, ScriptObject* self)
{
    delete self;
    return kNoScriptResult;
}

int DisposeWithResult(IScriptManager& manager, ScriptObject* self)
{
    delete self;
    return manager.ReturnInt(7);
}

// Runs its function argument (which may delete this object), then ends
// without a result of its own.
int Relay(IScriptManager& manager, ScriptObject*)
{
    int function = manager.RefArgFunction(0);
    manager.CallFunction0(nullptr, function);
    manager.Unref(&function);
    return kNoScriptResult;
}

} // namespace

// A method that deletes its own object ends as a call without a self: the
// manager neither writes the object's call state nor reads its binding
// afterwards, whether the call is a method, a property setter run inside
// the object's own dispatch, or an outer call of the same object.
TEST_F(ScriptBindingTest, ObjectDeletedInsideItsOwnCall)
{
    {
        ScriptClassBuilder selfDeleting(*mManager, "SelfDeleting", 41, &MakeSelfDeleting);
        selfDeleting.Method("dispose", &Dispose)
            .Method("disposeWithResult", &DisposeWithResult)
            .Method("relay", &Relay)
            .Property("gone", &Dispose, &Dispose);
    }

    struct Case
    {
        const char16_t* mCode;
        double mExpected;
    };
    const Case cases[] = {
        {u"local o = SelfDeleting.new() return select('#', o:dispose())", 0},
        {u"local o = SelfDeleting.new() return o:disposeWithResult()", 7},
        // The setter gave no result, so the value is kept in the table.
        {u"local o = SelfDeleting.new() o.gone = true return rawget(o, 'gone') and 1 or 0", 1},
        {u"local o = SelfDeleting.new() return select('#', o:relay(function() o:dispose() end))", 0},
    };
    for (const Case& item : cases)
    {
        Variable result = Run(item.mCode);
        EXPECT_TRUE(mManager->GetLastError().IsEmpty()) << ToUtf8(mManager->GetLastError().Text());
        EXPECT_DOUBLE_EQ(result.AsDouble(), item.mExpected) << ToUtf8(item.mCode);
        EXPECT_TRUE(SelfDeleting::StorageUntouched()) << ToUtf8(item.mCode);
        EXPECT_EQ(mManager->CallDepth(), 0);
        mManager->CollectGarbage();
    }
}

TEST_F(ScriptBindingTest, ScriptOwnedObjectsGoWithTheManager)
{
    Run(u"keep = { TestButton.new(), TestButton.new() }");
    EXPECT_EQ(TestButton::sLive, 2);
    // TearDown deletes the manager and checks nothing is left.
}

TEST_F(ScriptBindingTest, GlobalObjectAndFunctionReferences)
{
    mManager->CreateGlobalObject("theButton", "TestButton");
    EXPECT_TRUE(Run(u"return getmetatable(theButton) == TestButton").GetBool());
    int reference = mManager->MakeFunctionRef(AsTarget(&Echo), &FunctionThunk);
    Variable argument(u"", Variable::kString);
    argument.SetString(u"via ref");
    EXPECT_EQ(ToUtf8(mManager->CallFunction1(nullptr, reference, argument).GetString()), "via ref");
    mManager->Unref(&reference);
}

TEST_F(ScriptBindingTest, MissingTargetRaisesInternalError)
{
    mManager->RegisterFunction("empty", nullptr, &FunctionThunk, false);
    Variable result = Run(u"local ok, err = pcall(empty) return err");
    EXPECT_EQ(ToUtf8(result.GetString()), "Internal Error : function empty");
}

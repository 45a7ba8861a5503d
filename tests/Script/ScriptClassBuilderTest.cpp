// Classes declared with ScriptClassBuilder: what scripts see of them, the
// order the registrations reach the manager, and the stack check that closes
// every class.
#include <lua.hpp>

#include <string>
#include <vector>

#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// A lamp: `level` read-write, `watts` read-only, `on` a method, `made` a
// function on the class table counting the lamps made.
class Lamp : public ScriptObject
{
public:
    static inline int sMade = 0;

    explicit Lamp(IScriptManager& manager)
    {
        ++sMade;
        manager.BindObject("Lamp", this, false);
    }
    int mLevel = 3;
    int mWatts = 40;
    bool mOn = false;
};

ScriptObject* MakeLamp(IScriptManager& manager)
{
    return new Lamp(manager);
}

int GetLevel(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnInt(static_cast<Lamp*>(self)->mLevel);
}

int SetLevel(IScriptManager& manager, ScriptObject* self)
{
    static_cast<Lamp*>(self)->mLevel = manager.GetArgInt(0);
    return kNoScriptResult;
}

int GetWatts(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnInt(static_cast<Lamp*>(self)->mWatts);
}

int SwitchOn(IScriptManager&, ScriptObject* self)
{
    static_cast<Lamp*>(self)->mOn = true;
    return kNoScriptResult;
}

int Made(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(Lamp::sMade);
}

// Two versions of one member, to see which registration a script ends with.
int First(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(u"first");
}

int Second(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnString(u"second");
}

// An object bound to the class named by `Name`.
constexpr char kTwice[] = "Twice";
constexpr char kSwapped[] = "Swapped";

class Named : public ScriptObject
{
public:
    Named(IScriptManager& manager, const char* className)
    {
        manager.BindObject(className, this, false);
    }
};

template <const char* Name> ScriptObject* MakeNamed(IScriptManager& manager)
{
    return new Named(manager, Name);
}

// Passes every registration on and writes down its name, in order.
class RecordingManager : public LuaScriptManager
{
public:
    void RegisterFunction(const char* name, const void* target, ScriptThunk thunk, bool toClassTable) override
    {
        mNames.push_back(std::string(toClassTable ? "static " : "method ") + name);
        LuaScriptManager::RegisterFunction(name, target, thunk, toClassTable);
    }
    // RegisterReadOnlyProperty comes here too, without a setter.
    void RegisterProperty(const char* name, const void* getter, ScriptThunk getterThunk, const void* setter,
                          ScriptThunk setterThunk, int reserved) override
    {
        mNames.push_back(std::string(setterThunk == nullptr ? "read-only " : "property ") + name);
        LuaScriptManager::RegisterProperty(name, getter, getterThunk, setter, setterThunk, reserved);
    }
    std::vector<std::string> mNames;
};

} // namespace

class ScriptClassBuilderTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        Lamp::sMade = 0;
    }
    void RegisterLamp()
    {
        ScriptClassBuilder lamp(*mManager, "Lamp", 52, &MakeLamp);
        lamp.Property("level", &GetLevel, &SetLevel)
            .Property("watts", &GetWatts)
            .Method("on", &SwitchOn)
            .Function("made", &Made);
    }
    std::string Text(const char16_t* code)
    {
        return ToUtf8(Run(code).GetString());
    }
};

TEST_F(ScriptClassBuilderTest, DeclaredMembersWorkFromScripts)
{
    RegisterLamp();
    struct Case
    {
        const char16_t* mCode;
        double mExpected;
    } cases[] = {
        {u"lamp = Lamp.new() return lamp.level", 3},
        {u"lamp.level = 7 return lamp.level", 7},
        {u"return lamp.watts", 40},
        {u"return lamp:on() == lamp and 1 or 0", 1},
        {u"Lamp.new() return Lamp.made()", 2},
        {u"return Lamp.typeid + lamp.typeid", 104},
        {u"return (Lamp.typestr == 'Lamp' and lamp.typestr == 'Lamp') and 1 or 0", 1},
        {u"return getmetatable(lamp) == Lamp and 1 or 0", 1},
        // Unknown names read as nil, and a script's own fields stay its own.
        {u"return lamp.nothing == nil and 1 or 0", 1},
        {u"lamp.mine = 5 return lamp.mine", 5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Run(c.mCode).AsDouble(), c.mExpected) << ToUtf8(c.mCode) << "\n" << Trace();
    EXPECT_EQ(mManager->CallDepth(), 0);
    EXPECT_EQ(lua_gettop(mManager->GetLuaState()), 0);
}

TEST_F(ScriptClassBuilderTest, ReadOnlyPropertyRefusesScriptAssignment)
{
    RegisterLamp();
    Run(u"lamp = Lamp.new() lamp.watts = 100");
    // The native value is untouched; the script keeps a plain field of its
    // own that hides the getter from then on.
    EXPECT_DOUBLE_EQ(Run(u"return rawget(lamp, 'watts')").AsDouble(), 100);
    EXPECT_DOUBLE_EQ(Run(u"return Lamp.new().watts").AsDouble(), 40);
    EXPECT_EQ(Trace().find("Assertion Failed"), std::string::npos) << Trace();
}

TEST_F(ScriptClassBuilderTest, ClassWithoutFactoryHasNoConstructor)
{
    ScriptClassBuilder(*mManager, "Shade", 53, nullptr).Function("made", &Made);
    EXPECT_TRUE(Run(u"return Shade.new == nil and Shade.made() == 0").GetBool());
}

TEST_F(ScriptClassBuilderTest, RegistrationsReachTheManagerInDeclarationOrder)
{
    RecordingManager* manager = nullptr;
    // The fixture's manager is the engine's one; swap in a recording one.
    delete mManager;
    mManager = manager = new RecordingManager();
    {
        ScriptClassBuilder lamp(*manager, "Lamp", 52, &MakeLamp);
        lamp.Method("on", &SwitchOn)
            .Property("watts", &GetWatts)
            .Function("made", &Made)
            .Property("level", &GetLevel, &SetLevel)
            .Method("again", &SwitchOn);
    }
    std::vector<std::string> expected = {"static new",  "method on",      "read-only watts",
                                         "static made", "property level", "method again"};
    EXPECT_EQ(manager->mNames, expected);
}

TEST_F(ScriptClassBuilderTest, LaterDeclarationOfANameWins)
{
    {
        ScriptClassBuilder twice(*mManager, kTwice, 54, &MakeNamed<kTwice>);
        twice.Method("say", &First).Method("say", &Second).Property("word", &First).Property("word", &Second);
    }
    {
        ScriptClassBuilder swapped(*mManager, kSwapped, 55, &MakeNamed<kSwapped>);
        swapped.Method("say", &Second).Method("say", &First).Property("word", &Second).Property("word", &First);
    }
    EXPECT_EQ(Text(u"local t = Twice.new() return t:say() .. ',' .. t.word"), "second,second");
    EXPECT_EQ(Text(u"local s = Swapped.new() return s:say() .. ',' .. s.word"), "first,first");
}

TEST_F(ScriptClassBuilderTest, MethodHidesPropertyOfTheSameNameWhicheverComesFirst)
{
    // Reads look at the class's members before its getters.
    {
        ScriptClassBuilder twice(*mManager, kTwice, 54, &MakeNamed<kTwice>);
        twice.Property("say", &First).Method("say", &Second);
    }
    {
        ScriptClassBuilder swapped(*mManager, kSwapped, 55, &MakeNamed<kSwapped>);
        swapped.Method("say", &Second).Property("say", &First);
    }
    EXPECT_EQ(Text(u"local t = Twice.new() return t:say()"), "second");
    EXPECT_EQ(Text(u"local s = Swapped.new() return s:say()"), "second");
}

TEST_F(ScriptClassBuilderTest, ClassMemberAssignedByScriptHidesGetterUntilRemoved)
{
    {
        ScriptClassBuilder twice(*mManager, kTwice, 54, &MakeNamed<kTwice>);
        twice.Property("word", &First);
    }
    struct Case
    {
        const char16_t* mCode;
        const char* mExpected;
    } cases[] = {
        {u"t = Twice.new() return t.word", "first"},
        {u"Twice.word = function() return 'member' end return t.word()", "member"},
        {u"return Twice.new().word()", "member"},
        {u"Twice.word = nil return t.word", "first"},
        {u"Twice.word = 'plain' return t.word", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(c.mCode), c.mExpected) << ToUtf8(c.mCode) << "\n" << Trace();
}

TEST_F(ScriptClassBuilderTest, UnbalancedRegistrationIsReportedAndRepaired)
{
    lua_State* state = mManager->GetLuaState();
    int top = lua_gettop(state);
    ScriptClassBuilder leaky(*mManager, "Leaky", 56, &MakeLamp);
    leaky.Method("on", &SwitchOn);
    // A registration step that forgets to pop what it pushed: closing the
    // class then finds no class metatable on top either.
    lua_pushnil(state);
    EXPECT_FALSE(leaky.End());
    EXPECT_FALSE(leaky.End()); // the answer stays
    EXPECT_EQ(lua_gettop(state), top);
    std::string log = Trace();
    EXPECT_NE(log.find("Registering class Leaky left the script stack unbalanced (2 value(s) left over)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Assertion Failed"), std::string::npos) << log;
    // The class was still closed: the next one opens without complaint.
    mLog.Clear();
    RegisterLamp();
    EXPECT_EQ(Trace().find("Assertion Failed"), std::string::npos) << Trace();
    EXPECT_DOUBLE_EQ(Run(u"return Lamp.new().level").AsDouble(), 3);
}

TEST_F(ScriptClassBuilderTest, BalancedRegistrationPassesTheCheck)
{
    ScriptClassBuilder lamp(*mManager, "Lamp", 52, &MakeLamp);
    lamp.Property("level", &GetLevel, &SetLevel).Method("on", &SwitchOn);
    EXPECT_TRUE(lamp.End());
    EXPECT_TRUE(CheckScriptStackBalance(mManager->GetLuaState(), 0, "Lamp"));
    EXPECT_EQ(Trace().find("unbalanced"), std::string::npos) << Trace();
}

// Objects bound with a peer table: where reads look and stores land, and how
// long the peer and what it holds live.
#include <map>

#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// A panel bound with a peer table: `title` read-write, `id` read-only,
// `getTitle` a method, and a catch-all property that answers and takes only
// keys starting with "dyn" (it declines the others by returning nil).
class TestPanel : public ScriptObject
{
public:
    static inline int sLive = 0;

    explicit TestPanel(IScriptManager& manager)
    {
        ++sLive;
        manager.BindObject("TestPanel", this, true);
    }
    ~TestPanel() override
    {
        --sLive;
    }

    std::u16string mTitle = u"untitled";
    std::map<std::u16string, std::u16string> mDynamic;
};

ScriptObject* MakePanel(IScriptManager& manager)
{
    return new TestPanel(manager);
}

int GetTitle(IScriptManager& manager, ScriptObject* self)
{
    return manager.ReturnString(static_cast<TestPanel*>(self)->mTitle.c_str());
}

int SetTitle(IScriptManager& manager, ScriptObject* self)
{
    static_cast<TestPanel*>(self)->mTitle = manager.GetArgString(0);
    return kNoScriptResult;
}

int GetPanelId(IScriptManager& manager, ScriptObject*)
{
    return manager.ReturnInt(77);
}

bool IsDynamic(const std::u16string& key)
{
    return key.rfind(u"dyn", 0) == 0;
}

int GetAny(IScriptManager& manager, ScriptObject* self)
{
    std::u16string key = manager.GetArgString(0);
    auto& dynamic = static_cast<TestPanel*>(self)->mDynamic;
    auto found = dynamic.find(key);
    if (!IsDynamic(key))
        return manager.ReturnVariable(Variable());
    return manager.ReturnString(found != dynamic.end() ? found->second.c_str() : (u"dyn:" + key).c_str());
}

int SetAny(IScriptManager& manager, ScriptObject* self)
{
    std::u16string key = manager.GetArgString(0);
    if (!IsDynamic(key))
        return manager.ReturnVariable(Variable());
    static_cast<TestPanel*>(self)->mDynamic[key] = manager.GetArgString(1);
    return kNoScriptResult;
}

} // namespace

class ScriptPeerTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        TestPanel::sLive = 0;
        ScriptClassBuilder panel(*mManager, "TestPanel", 40, &MakePanel);
        panel.Method("getTitle", &GetTitle)
            .Property("title", &GetTitle, &SetTitle)
            .Property("id", &GetPanelId)
            .CatchAllProperty(&GetAny, &SetAny);
        Run(u"p, q = TestPanel.new(), TestPanel.new()");
    }
    void TearDown() override
    {
        ScriptTest::TearDown();
        EXPECT_EQ(TestPanel::sLive, 0);
    }
    std::string Text(const char16_t* code)
    {
        return ToUtf8(Run(code).GetString());
    }
    TestPanel* Panel(const char* global)
    {
        return static_cast<TestPanel*>(mManager->GetField(nullptr, global).GetObject());
    }
};

TEST_F(ScriptPeerTest, ReadsLookInTableThenPeerThenClassThenGetters)
{
    struct Case
    {
        const char16_t* mCode;
        const char* mExpected;
    } cases[] = {
        // A plain field lands in p's peer, not in p's own table, and is read
        // back from there; q has a peer of its own.
        {u"p.note = 'x' return p.note .. ',' .. tostring(rawget(p, 'note')) .. ',' .. tostring(q.note)", "x,nil,nil"},
        // p's own table comes before its peer.
        {u"rawset(p, 'note', 'raw') return p.note", "raw"},
        // The peer comes before the class's methods ...
        {u"p.getTitle = 'shadow' return p.getTitle .. ',' .. type(q.getTitle) .. ',' .. q:getTitle()",
         "shadow,function,untitled"},
        // ... and before the getters: a read-only property assigned from a
        // script is hidden by the stored field.
        {u"p.id = 'mine' return p.id .. ',' .. q.id .. ',' .. tostring(rawget(p, 'id'))", "mine,77,nil"},
        // A setter takes the value: nothing is stored in the peer.
        {u"q.title = 'set' return q.title .. ',' .. q:getTitle()", "set,set"},
        // A named getter before the catch-all; the catch-all answers the rest.
        {u"return q.title .. ',' .. q.dynA .. ',' .. tostring(q.other)", "set,dyn:dynA,nil"},
        // The catch-all setter declines: the value is stored in the peer and
        // found there before the catch-all getter; number keys become text.
        {u"q.other = 5 q[7] = 'seven' return q.other .. ',' .. q['7'] .. ',' .. tostring(rawget(q, '7'))",
         "5,seven,nil"},
        // The catch-all setter takes the value.
        {u"q.dynB = 'kept' return q.dynB .. ',' .. tostring(rawget(q, 'dynB'))", "kept,nil"},
        // A member added to the class is found before the getter of the same
        // name, yet stores still go through the setter.
        {u"TestPanel.title = 'class' q.title = 'native' return q.title .. ',' .. q:getTitle()", "class,native"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Text(test.mCode), test.mExpected) << ToUtf8(WideString(test.mCode).Text());
    EXPECT_EQ(Panel("q")->mDynamic[u"dynB"], u"kept");
    EXPECT_EQ(Panel("q")->mDynamic.count(u"other"), 0u);
    EXPECT_EQ(mManager->CallDepth(), 0);
}

TEST_F(ScriptPeerTest, NativeFieldAccessGoesThroughThePeer)
{
    Run(u"p.note = 'from script'");
    TestPanel* panel = Panel("p");
    ASSERT_NE(panel, nullptr);
    // Reading uses the normal lookup, so it sees the peer ...
    EXPECT_EQ(ToUtf8(mManager->GetField(panel, "note").GetString()), "from script");
    EXPECT_EQ(ToUtf8(mManager->GetField(panel, "title").GetString()), "untitled");
    // ... while a native store goes raw into the object's own table, which
    // hides the peer's field.
    Variable value(u"", Variable::kString);
    value.SetString(u"from native");
    mManager->SetField(panel, "note", value);
    EXPECT_EQ(Text(u"return rawget(p, 'note') .. ',' .. p.note"), "from native,from native");
}

TEST_F(ScriptPeerTest, PeerLivesWithItsObjectAndDoesNotKeepIt)
{
    // What the peer holds survives collections while the object lives.
    Run(u"p.data = { n = 1 } p.child = TestPanel.new() p.self = p");
    mManager->CollectGarbage();
    mManager->CollectGarbage();
    EXPECT_EQ(Run(u"return p.data.n").AsDouble(), 1.0);
    EXPECT_EQ(TestPanel::sLive, 3) << "the child is reachable only through p's peer";

    // Neither the peer nor the cycle through it (p.self) keeps p alive: once
    // p is unreachable it goes, and the child with it.
    Run(u"p = nil");
    mManager->CollectGarbage();
    mManager->CollectGarbage();
    EXPECT_EQ(TestPanel::sLive, 1);
    EXPECT_EQ(Text(u"return tostring(q.data)"), "nil");
}

TEST_F(ScriptPeerTest, PinnedAndHeldPeerObjectsKeepTheirFields)
{
    auto* panel = new TestPanel(*mManager);
    mManager->AddNativeRef(panel);
    Variable object(u"", Variable::kObject);
    object.SetObject(panel);
    mManager->SetField(nullptr, "held", object);
    Run(u"held.note = { 'kept' } held = nil");
    mManager->CollectGarbage();
    ASSERT_EQ(TestPanel::sLive, 3);
    mManager->SetField(nullptr, "again", object);
    EXPECT_EQ(Text(u"return again.note[1]"), "kept");
    Run(u"again = nil");
    mManager->ReleaseNativeRef(panel);
    mManager->CollectGarbage();
    EXPECT_EQ(TestPanel::sLive, 2);
}

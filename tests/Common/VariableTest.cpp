/*
 * Checks Variable, a named, typed tree node. Array types carry a count child, and struct arrays
 * also a template whose members reach every element. Find walks paths written with '.', "[i]" and
 * '#'. GetOrAdd creates missing parents and returns existing members. The tests also cover numeric
 * views across stored types, deep copies including copying from one's own descendant, observer
 * events, and the shared empty variable that is returned on failed lookups and refuses changes.
 */
#include <gtest/gtest.h>

#include "Common/TestSupport.h"
#include "Common/Variable.h"

using namespace Nimbo;

namespace
{

Variable MakeIntArray(int count)
{
    // Each element is set to 10 + index, so later checks can tell elements apart by value.
    Variable list(u"list", Variable::kInt | Variable::kArrayFlag);
    list.AddElements(count);
    for (int i = 0; i < count; ++i)
        list.ChildAt(i).SetInteger(static_cast<_qword>(10 + i));
    return list;
}

} // namespace

TEST(VariableTest, ArrayConstructionAddsCountAndStructTemplate)
{
    Variable ints(u"a", Variable::kInt | Variable::kArrayFlag);
    ASSERT_NE(ints.Count(), nullptr);
    // Every array gets a count child of type kUInt. A scalar array has no template.
    EXPECT_EQ(ints.Count()->Type(), static_cast<_dword>(Variable::kUInt));
    EXPECT_EQ(ints.Template(), nullptr);

    Variable rows(u"rows", Variable::kStruct | Variable::kArrayFlag);
    ASSERT_NE(rows.Template(), nullptr);
    EXPECT_TRUE(rows.Template()->IsStruct());
    EXPECT_TRUE(Variable::TypeIsArray(0x10000 | Variable::kInt));
    EXPECT_FALSE(Variable(u"s", Variable::kStruct).IsArray());
}

TEST(VariableTest, FindByIndexNameAndCount)
{
    Variable root(u"", Variable::kStruct);
    Variable& list = root.GetOrAdd(u"list", Variable::kInt | Variable::kArrayFlag);
    list.AddElements(3);
    list.ChildAt(2).SetInteger(42);

    EXPECT_EQ(root.Find(u"list[2]").AsInt(), 42);
    // Out-of-range, unterminated, non-numeric and overflowing indexes all return the shared empty
    // variable rather than failing.
    EXPECT_TRUE(root.Find(u"list[5]").IsSharedEmpty());
    EXPECT_TRUE(root.Find(u"list[").IsSharedEmpty());
    EXPECT_TRUE(root.Find(u"list[x]").IsSharedEmpty());
    EXPECT_TRUE(root.Find(u"list[99999999999999999999]").IsSharedEmpty());
    // "list.#" and "list#" both return the count child itself, not a copy.
    EXPECT_EQ(&root.Find(u"list.#"), list.Count());
    EXPECT_EQ(root.Find(u"list.#").AsInt(), 3);
    EXPECT_EQ(&root.Find(u"list#"), list.Count());
    EXPECT_TRUE(root.Find(u"").IsSharedEmpty());
    EXPECT_TRUE(root.Find(u"missing.x").IsSharedEmpty());
}

TEST(VariableTest, GetOrAddCreatesParentsAndReturnsExisting)
{
    Variable root(u"", Variable::kStruct);
    Variable& z = root.GetOrAdd(u"x.y.z", Variable::kDouble);
    EXPECT_EQ(z.Type(), static_cast<_dword>(Variable::kDouble));
    // The missing parents x and y were created as structs.
    EXPECT_TRUE(root.Find(u"x").IsStruct());
    EXPECT_TRUE(root.Find(u"x.y").IsStruct());
    EXPECT_EQ(&root.Find(u"x.y.z"), &z);
    // Same name again: the existing member, type unchanged.
    EXPECT_EQ(&root.GetOrAdd(u"x.y.z", Variable::kString), &z);
    EXPECT_EQ(root.ChildCount(), 1);

    // Scalars cannot hold members.
    Variable scalar(u"n", Variable::kInt);
    // A scalar cannot hold members, so GetOrAdd gives the shared empty variable.
    EXPECT_TRUE(scalar.GetOrAdd(u"a", Variable::kInt).IsSharedEmpty());
}

TEST(VariableTest, MemberAddedToStructArrayReachesTemplateAndElements)
{
    Variable root(u"", Variable::kStruct);
    Variable& rows = root.GetOrAdd(u"rows", Variable::kStruct | Variable::kArrayFlag);
    rows.GetOrAdd(u"id", Variable::kInt);
    rows.AddElements(2);
    // A member added by path after elements exist goes into the template and into each existing
    // element; elements are named "[0]", "[1]".
    root.GetOrAdd(u"rows.name", Variable::kString);

    EXPECT_FALSE(rows.Template()->Find(u"name").IsSharedEmpty());
    EXPECT_EQ(rows.ChildAt(0).Find(u"name").Type(), static_cast<_dword>(Variable::kString));
    EXPECT_EQ(rows.ChildAt(1).Find(u"id").Type(), static_cast<_dword>(Variable::kInt));
    EXPECT_EQ(rows.ChildAt(1).Name(), WideString(u"[1]"));
    // Elements added later copy the template.
    rows.AddElements(1);
    EXPECT_FALSE(root.Find(u"rows[2].name").IsSharedEmpty());
    // A member name found only in the template is found through the array.
    EXPECT_EQ(&root.Find(u"rows.name"), &rows.Template()->Find(u"name"));
}

TEST(VariableTest, NumericViews)
{
    struct Case
    {
        _dword type;
        double stored;
        int asInt;
        double asDouble;
        std::int64_t asInt64;
    };
    // AsInt truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. A huge double saturates at
    // 2147483647 for both AsInt and AsInt64. A kUInt of 4000000000 reads through AsInt as the same
    // bits cast to int.
    const Case cases[] = {
        {Variable::kDouble, 3.9, 3, 3.9, 3},
        {Variable::kDouble, -3.9, -3, -3.9, -3},
        {Variable::kFloat, 2.5, 2, 2.5, 2},
        {Variable::kInt, -2, -2, -2.0, -2},
        {Variable::kChar, -1, -1, -1.0, -1},
        {Variable::kUChar, 200, 200, 200.0, 200},
        {Variable::kShort, -300, -300, -300.0, -300},
        {Variable::kUInt, 4000000000.0, static_cast<int>(4000000000u), 4000000000.0, 4000000000LL},
        {Variable::kDouble, 1e300, 2147483647, 1e300, 2147483647},
    };
    for (const Case& c : cases)
    {
        Variable v(u"v", c.type);
        v.SetDouble(c.stored);
        EXPECT_EQ(v.AsInt(), c.asInt) << c.type << " " << c.stored;
        EXPECT_DOUBLE_EQ(v.AsDouble(), c.asDouble) << c.type << " " << c.stored;
        EXPECT_EQ(v.AsInt64(), c.asInt64) << c.type << " " << c.stored;
    }
    Variable text(u"t", Variable::kString);
    text.SetString(u"12");
    // Strings are not parsed, so "12" reads as 0.
    EXPECT_EQ(text.AsInt(), 0);
    EXPECT_EQ(text.AsDouble(), 0.0);
    Variable big(u"b", Variable::kUInt64);
    big.SetInteger(0x123456789ull);
    EXPECT_EQ(big.AsUInt64(), 0x123456789ull);
    // AsInt of a kUInt64 keeps the low 32 bits, so 0x123456789 gives 0x23456789.
    EXPECT_EQ(static_cast<_dword>(big.AsInt()), 0x23456789u);
}

TEST(VariableTest, CopyIsDeepAndIndependent)
{
    Variable a(u"a", Variable::kString);
    a.SetString(u"hello");
    Variable b(a);
    a.SetString(u"changed");
    EXPECT_EQ(WideString(b.GetString()), WideString(u"hello"));

    Variable buffer(u"buf", Variable::kBuffer);
    const _byte bytes[] = {1, 2, 0, 4};
    buffer.SetBuffer(bytes, 4);
    // The buffer bytes are copied, so shrinking the source to 1 byte leaves the copy's 4 bytes
    // intact.
    Variable bufferCopy(buffer);
    buffer.SetBuffer(bytes, 1);
    ASSERT_EQ(bufferCopy.GetBufferSize(), 4);
    EXPECT_EQ(bufferCopy.GetBufferData()[3], 4);

    Variable tree = MakeIntArray(3);
    Variable treeCopy;
    treeCopy.CopyFrom(tree);
    tree.ChildAt(0).SetInteger(99);
    EXPECT_EQ(treeCopy.Find(u"[0]").AsInt(), 10);
    EXPECT_EQ(treeCopy.Find(u"#").AsInt(), 3);
    // CopyFrom builds a new count child rather than sharing the source's.
    EXPECT_NE(treeCopy.Count(), tree.Count());
}

TEST(VariableTest, CopyFromOwnDescendantIsSafe)
{
    Variable root(u"root", Variable::kStruct);
    root.GetOrAdd(u"inner.text", Variable::kString).SetString(u"kept");
    // The source is a descendant of root itself and must survive while root's content is replaced.
    // Root also takes the source's name.
    root.CopyFrom(root.Find(u"inner"));
    EXPECT_EQ(root.Name(), WideString(u"inner"));
    EXPECT_EQ(WideString(root.Find(u"text").GetString()), WideString(u"kept"));
}

namespace
{
// Records each (variable, event) pair reported to the observer, in order.
std::vector<std::pair<Variable*, int>> gEvents;
void RecordEvent(Variable* variable, int event)
{
    gEvents.push_back({variable, event});
}
} // namespace

TEST(VariableTest, ObserverHearsCopyClearAndDestroy)
{
    gEvents.clear();
    {
        Variable watched(u"w", Variable::kInt);
        watched.SetObserver(RecordEvent);
        Variable copy;
        copy.CopyFrom(watched);
        // Copying from the watched variable reports exactly one event, with kind 0.
        ASSERT_EQ(gEvents.size(), 1u);
        EXPECT_EQ(gEvents[0].second, 0);
        copy.SetObserver(nullptr);
        watched.Clear();
        ASSERT_EQ(gEvents.size(), 2u);
        // Clear reports kind 1.
        EXPECT_EQ(gEvents[1].second, 1);
        // Clear dropped the observer: destruction reports nothing more.
    }
    EXPECT_EQ(gEvents.size(), 2u);
    {
        Variable watched(u"w", Variable::kInt);
        watched.SetObserver(RecordEvent);
    }
    // Destroying a variable that still has its observer reports kind 1.
    ASSERT_EQ(gEvents.size(), 3u);
    EXPECT_EQ(gEvents[2].second, 1);
}

TEST(VariableTest, SharedEmptyRefusesChanges)
{
    Testing::LogCapture capture;
    Variable root(u"", Variable::kStruct);
    Variable& nothing = root.Find(u"nope");
    ASSERT_TRUE(nothing.IsSharedEmpty());
    // Both changes to the shared empty variable are refused with an assertion, and it stays empty
    // with no children.
    nothing.Reset(u"x", Variable::kStruct);
    nothing.GetOrAdd(u"a", Variable::kInt);
    EXPECT_TRUE(Variable::Empty().IsEmpty());
    EXPECT_EQ(Variable::Empty().ChildCount(), 0);
    EXPECT_NE(capture.DebugText().find(u"Assertion Failed"), std::u16string::npos);
}

TEST(VariableTest, ChildAtOutOfRangeGivesEmpty)
{
    Variable list = MakeIntArray(2);
    // Both -1 and the element count are out of range and return the shared empty variable.
    EXPECT_TRUE(list.ChildAt(-1).IsSharedEmpty());
    EXPECT_TRUE(list.ChildAt(2).IsSharedEmpty());
    EXPECT_EQ(list.ChildAt(1).AsInt(), 11);
}

/*
 * Exercises Array, Stack, Queue, Link, Hash and OrderedArray through their public calls: growth,
 * insertion, removal, lookup, iteration order and move-only elements. Misuse tests open a
 * Testing::LogCapture first, make a bad call that must return a default value, then use Reported
 * to find the assertion text in the captured debug log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Link.h"
#include "Common/OrderedArray.h"
#include "Common/Queue.h"
#include "Common/Stack.h"
#include "Common/TestSupport.h"
#include "Common/WideString.h"

namespace Nimbo
{
namespace
{

// The expression must match the assertion exactly as spelled, spaces inside the parentheses
// included.
bool Reported(const Testing::LogCapture& capture, const char16_t* expression)
{
    return capture.DebugText().find(std::u16string(u"Assertion Failed : ") + expression) != std::u16string::npos;
}

// The recorded capacities show the first Add allocating 16 and each growth doubling, 16 to 32 to
// 64 to 128, for 70 elements.
TEST(Array, GrowsByItsCapacityAndAtLeast16)
{
    Array<int> array;
    std::vector<int> capacities;
    for (int i = 0; i < 70; ++i)
    {
        array.Add(i);
        if (capacities.empty() || capacities.back() != array.Capacity())
            capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{16, 32, 64, 128}));
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(array[i], i);
}

TEST(Array, InsertRemoveAndFind)
{
    Array<WideString> array;
    array.Add(WideString(u"b"));
    array.Insert(0, WideString(u"a"));
    // Inserting at the current length, 2, appends; the next insert at 2 puts c before d.
    array.Insert(2, WideString(u"d"));
    array.Insert(2, WideString(u"c"));
    ASSERT_EQ(array.Length(), 4);
    EXPECT_EQ(array[0], u"a");
    EXPECT_EQ(array[3], u"d");
    EXPECT_EQ(array.Find(u"c"), 2);
    EXPECT_EQ(array.Find(u"z"), -1);
    array.Remove(1);
    EXPECT_EQ(array[1], u"c");
    EXPECT_EQ(array.Length(), 3);

    // Clearing the source afterwards shows the copy owns its own elements.
    Array<WideString> copy(array);
    array.Clear();
    EXPECT_EQ(copy.Length(), 3);
    EXPECT_EQ(copy[2], u"d");
}

TEST(Array, AddingItsOwnElementWhileGrowing)
{
    Array<WideString> array;
    // Sixteen elements fill the first capacity, so the next Add must reallocate while its argument
    // still refers into the old storage.
    for (int i = 0; i < 16; ++i)
        array.Add(WideString(u"x"));
    array[0] = WideString(u"first");
    array.Add(array[0]); // storage moves during this call
    EXPECT_EQ(array[16], u"first");
    // The argument lies in the range that Insert shifts up; the front must still receive the
    // original value.
    array.Insert(0, array[16]);
    EXPECT_EQ(array[0], u"first");
}

TEST(Array, HoldsMoveOnlyElements)
{
    Array<std::unique_ptr<int>> array;
    // Forty elements go past the first capacities, so growth must move the unique pointers.
    for (int i = 0; i < 40; ++i)
        array.Add(std::make_unique<int>(i));
    array.Remove(0);
    EXPECT_EQ(*array[0], 1);
    // Move construction takes all 39 elements and leaves the source with length 0.
    Array<std::unique_ptr<int>> moved(std::move(array));
    EXPECT_EQ(moved.Length(), 39);
    EXPECT_EQ(array.Length(), 0);
}

TEST(Array, BadIndexIsReported)
{
    Testing::LogCapture capture;
    Array<int> array;
    array.Add(5);
    // Index 1 equals the length and -1 is negative; each read logs the assertion and returns 0.
    EXPECT_EQ(array[1], 0);
    EXPECT_EQ(array[-1], 0);
    array.Remove(3);
    EXPECT_EQ(array.Length(), 1);
    EXPECT_TRUE(Reported(capture, u"IsIndexValid( index )"));
}

TEST(Stack, LastInFirstOut)
{
    Stack<WideString> stack;
    for (const char16_t* text : {u"a", u"b", u"c"})
        stack.Push(WideString(text));
    EXPECT_EQ(stack.Top(), u"c");
    EXPECT_EQ(stack.Pop(), u"c");
    EXPECT_EQ(stack.Pop(), u"b");
    EXPECT_EQ(stack.Length(), 1);
    EXPECT_EQ(stack.Pop(), u"a");
    EXPECT_TRUE(stack.IsEmpty());
}

TEST(Stack, EmptyStackIsReported)
{
    Testing::LogCapture capture;
    Stack<int> stack;
    // On an empty stack Pop and Top return 0 and log the length assertion.
    EXPECT_EQ(stack.Pop(), 0);
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_TRUE(Reported(capture, u"mLength > 0"));
}

TEST(Queue, WrapThenGrowKeepsTheOrder)
{
    Queue<int> queue;
    int next = 0;
    int expected = 0;
    for (int i = 0; i < 16; ++i)
        queue.Push(next++);
    // Move the front around the ring so that the elements wrap.
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(queue.Pop(), expected++);
        queue.Push(next++);
    }
    ASSERT_EQ(queue.Length(), 16);
    EXPECT_EQ(queue.Capacity(), 16);
    queue.Push(next++); // full: grows
    // Growth must lay the wrapped elements out again in queue order, which the final drain checks
    // value by value.
    EXPECT_EQ(queue.Capacity(), 32);
    for (int i = 0; i < 20; ++i)
        queue.Push(next++);
    while (!queue.IsEmpty())
        EXPECT_EQ(queue.Pop(), expected++);
    EXPECT_EQ(expected, next);
}

TEST(Queue, MoveOnlyElementsAndEmptyFront)
{
    Testing::LogCapture capture;
    Queue<std::unique_ptr<int>> queue;
    // Twenty move-only values make the queue grow beyond its first capacity of 16.
    for (int i = 0; i < 20; ++i)
        queue.Push(std::make_unique<int>(i));
    EXPECT_EQ(*queue.Front(), 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(*queue.Pop(), i);
    // No assertion is logged while the queue holds elements.
    EXPECT_TRUE(capture.DebugPieces().empty());
    EXPECT_EQ(queue.Front(), nullptr);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_TRUE(Reported(capture, u"IsIndexValid( mFront )"));
}

std::vector<std::u16string> Contents(const Link<WideString>& list)
{
    std::vector<std::u16string> items;
    for (const WideString& item : list)
        items.push_back(Testing::ToU16(item));
    return items;
}

TEST(Link, InsertsAtTheEndAndAfterANode)
{
    Link<WideString> list;
    auto* a = list.AddTail(WideString(u"a"));
    auto* c = list.AddTail(WideString(u"c"));
    list.InsertAfter(a, WideString(u"b"));
    list.AddHead(WideString(u"0"));
    // Inserting after the tail node c makes d the new tail.
    list.InsertAfter(c, WideString(u"d"));
    EXPECT_EQ(Contents(list), (std::vector<std::u16string>{u"0", u"a", u"b", u"c", u"d"}));
    EXPECT_EQ(list.Tail()->mElement, u"d");
    EXPECT_EQ(list.Length(), 5);

    // Removes the head found by value, the middle node c and then the tail; the survivors' outer
    // links must be null.
    list.Remove(list.Find(u"0"));
    list.Remove(c);
    list.Remove(list.Tail());
    EXPECT_EQ(Contents(list), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(list.Head()->mPrev, nullptr);
    EXPECT_EQ(list.Tail()->mNext, nullptr);
}

TEST(Link, NullNodeIsReported)
{
    Testing::LogCapture capture;
    Link<int> list;
    // A null node inserts nothing and returns null.
    EXPECT_EQ(list.InsertAfter(nullptr, 1), nullptr);
    EXPECT_EQ(list.Length(), 0);
    EXPECT_TRUE(Reported(capture, u"node != _null"));
}

TEST(Hash, TextHashFoldsLettersToUpperCase)
{
    // s1 = 'A' ^ (0x7FED7FED + 0xEEEEEEEE)
    EXPECT_EQ(HashText(u"A"), 0x6EDC6E9Au);
    EXPECT_EQ(HashText(u"a"), 0x6EDC6E9Au);
    EXPECT_EQ(HashText(u"data\\file.pak"), HashText(u"DATA\\FILE.PAK"));
    // The length argument limits hashing to the first two characters.
    EXPECT_EQ(HashText(u"abc", 2), HashText(u"ab"));
}

TEST(Hash, IteratesInInsertionOrderWhateverTheHashes)
{
    Hash<int, int> table;
    const int keys[] = {396, 5, 1000, 0, 397, 42, 7000, 1};
    for (int key : keys)
        table.Insert(key, key * 2);
    std::vector<int> order;
    for (auto& node : table)
        order.push_back(node.mKey);
    // Iteration follows insertion order, not key or hash order; removing an inner key keeps the
    // order of the rest.
    EXPECT_EQ(order, std::vector<int>(std::begin(keys), std::end(keys)));

    table.Remove(1000);
    order.clear();
    for (auto& node : table)
        order.push_back(node.mKey);
    EXPECT_EQ(order, (std::vector<int>{396, 5, 0, 397, 42, 7000, 1}));
    EXPECT_EQ(table.Length(), 7);
}

struct Collide
{
    // Everything in one bucket, hashes in an order unrelated to insertion.
    _dword operator()(int key) const
    {
        // 7919 and 1000 share no factor, so keys 0 to 199 give 200 different remainders in
        // scrambled order; each hash is that remainder times 397.
        return static_cast<_dword>((key * 7919) % 1000) * 397;
    }
};

TEST(Hash, SortedChainsFindEveryKey)
{
    Hash<int, int, Collide> table;
    for (int key = 0; key < 200; ++key)
        table.Insert(key, -key);
    for (int key = 0; key < 200; ++key)
    {
        int* value = table.Find(key);
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, -key);
    }
    EXPECT_EQ(table.Find(200), nullptr);
    // Removing each even key returns true and must leave exactly the odd keys findable.
    for (int key = 0; key < 200; key += 2)
        EXPECT_TRUE(table.Remove(key));
    for (int key = 0; key < 200; ++key)
        EXPECT_EQ(table.Find(key) != nullptr, key % 2 == 1) << key;
}

TEST(Hash, DuplicateKeysMeetTheEarlierEntryFirst)
{
    Hash<WideString, int> table;
    table.Insert(WideString(u"key"), 1);
    table.Insert(WideString(u"other"), 9);
    // A repeated key adds a third entry rather than replacing the first.
    table.Insert(WideString(u"key"), 2);
    EXPECT_EQ(table.Length(), 3);
    EXPECT_EQ(*table.Find(u"key"), 1);
    // Find gives the earlier entry; removing it exposes the later one.
    EXPECT_TRUE(table.Remove(WideString(u"key")));
    EXPECT_EQ(*table.Find(u"key"), 2);
    EXPECT_EQ(table.Find(u"KEY"), nullptr) << "keys compare exactly";
    EXPECT_TRUE(table.Remove(u"key"));
    EXPECT_FALSE(table.Remove(u"key"));
    EXPECT_EQ(table.Length(), 1);
}

struct Entry
{
    int mKey;
    char16_t mTag;
};

struct EntryKey
{
    int operator()(const Entry& entry) const
    {
        return entry.mKey;
    }
};

std::u16string Tags(const OrderedArray<Entry, EntryKey>& array)
{
    std::u16string tags;
    for (const Entry& entry : array)
        tags += entry.mTag;
    return tags;
}

TEST(OrderedArray, KeepsOrderAndEqualKeysTogether)
{
    const Entry entries[] = {{5, u'a'}, {1, u'b'}, {5, u'c'}, {3, u'd'}, {1, u'e'}, {9, u'f'}, {5, u'g'}};
    // The constructor argument picks the order, as the expected tags show: 0 ascending, 1
    // descending, 2 insertion order.
    OrderedArray<Entry, EntryKey> ascending(0);
    OrderedArray<Entry, EntryKey> descending(1);
    OrderedArray<Entry, EntryKey> unsorted(2);
    for (const Entry& entry : entries)
    {
        ascending.Insert(entry);
        descending.Insert(entry);
        unsorted.Insert(entry);
    }
    // Keys sort as 1,1,3,5,5,5,9 and equal keys keep insertion order, b before e and a, c, g in
    // turn.
    EXPECT_EQ(Tags(ascending), u"bedacgf");
    EXPECT_EQ(Tags(descending), u"facgdbe");
    EXPECT_EQ(Tags(unsorted), u"abcdefg");

    // Find returns the first index holding the key: 3 ascending, 1 descending, d's 3 unsorted;
    // absent keys give -1.
    EXPECT_EQ(ascending.Find(5), 3);
    EXPECT_EQ(descending.Find(5), 1);
    EXPECT_EQ(unsorted.Find(3), 3);
    EXPECT_EQ(ascending.Find(4), -1);
    EXPECT_EQ(descending.Find(10), -1);
    // Removing index 0 drops b, leaving e as the first entry with key 1.
    ascending.Remove(0);
    EXPECT_EQ(ascending.Find(1), 0);
    EXPECT_EQ(ascending[0].mTag, u'e');
}

} // namespace
} // namespace Nimbo

// Hash table with a fixed number of buckets (397 unless told otherwise) that
// never rehashes. Each bucket is a chain kept in ascending order of the 32-bit
// hash, so a failed lookup stops at the first larger hash. All entries are also
// on one list in insertion order, which is the iteration order. Duplicate keys
// are accepted; lookups and removals then meet the earlier entry first.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "Common/Assert.h"

namespace Nimbo
{

// The engine's text hash (also the first word of a resource key): letters a-z
// are folded to A-Z, so differently cased texts land in the same chain.
inline _dword HashText(const _char* text, int length = -1)
{
    _dword s1 = 0x7FED7FED;
    _dword s2 = 0xEEEEEEEE;
    if (text == _null)
        return s1;
    for (int i = 0; length < 0 ? text[i] != 0 : i < length; ++i)
    {
        _dword n = text[i];
        if (n >= u'a' && n <= u'z')
            n -= u'a' - u'A';
        s1 = n ^ (s1 + s2);
        s2 = n + s1 + 33 * s2 + 3;
    }
    return s1;
}

// Hash of a key type. Integers and pointers hash to their (folded) value; text
// key types specialise this next to their definition.
template <typename Key, typename Enable = void> struct HashOf;

template <typename Key>
struct HashOf<Key, typename std::enable_if<std::is_integral<Key>::value || std::is_enum<Key>::value>::type>
{
    _dword operator()(Key key) const
    {
        _qword value = static_cast<_qword>(key);
        return static_cast<_dword>(value ^ (value >> 32));
    }
};

template <typename Key> struct HashOf<Key*>
{
    _dword operator()(const Key* key) const
    {
        _qword value = static_cast<_qword>(reinterpret_cast<std::uintptr_t>(key));
        return static_cast<_dword>(value ^ (value >> 32));
    }
};

template <> struct HashOf<const _char*>
{
    _dword operator()(const _char* key) const
    {
        return HashText(key);
    }
};

template <typename Key, typename Value, typename Hasher = HashOf<Key>> class Hash
{
public:
    struct Node
    {
        template <typename K, typename V>
        Node(K&& key, V&& value, _dword hash) : mKey(std::forward<K>(key)), mValue(std::forward<V>(value)), mHash(hash)
        {
        }

        Key mKey;
        Value mValue;
        _dword mHash;
        Node* mChainNext = _null;
        Node* mPrev = _null; // insertion order
        Node* mNext = _null;
    };

    class Iterator
    {
    public:
        explicit Iterator(Node* node) : mNode(node) {}
        Node& operator*() const
        {
            return *mNode;
        }
        Node* operator->() const
        {
            return mNode;
        }
        Iterator& operator++()
        {
            mNode = mNode->mNext;
            return *this;
        }
        bool operator!=(const Iterator& other) const
        {
            return mNode != other.mNode;
        }
        bool operator==(const Iterator& other) const
        {
            return mNode == other.mNode;
        }

    private:
        Node* mNode;
    };

    explicit Hash(int bucketCount = 397) : mBucketCount(bucketCount > 0 ? bucketCount : 397) {}

    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    Hash(Hash&& other) noexcept
    {
        Take(other);
    }

    Hash& operator=(Hash&& other) noexcept
    {
        if (this != &other)
        {
            Clear();
            delete[] mBuckets;
            Take(other);
        }
        return *this;
    }

    ~Hash()
    {
        Clear();
        delete[] mBuckets;
    }

    int Length() const
    {
        return mLength;
    }

    bool IsEmpty() const
    {
        return mLength == 0;
    }

    int BucketCount() const
    {
        return mBucketCount;
    }

    Node* First() const
    {
        return mHead;
    }

    Iterator begin() const
    {
        return Iterator(mHead);
    }

    Iterator end() const
    {
        return Iterator(_null);
    }

    // Adds an entry even when the key is present already; the new node, or
    // null when out of memory.
    template <typename K, typename V> Node* Insert(K&& key, V&& value)
    {
        if (mBuckets == _null)
        {
            mBuckets = new (std::nothrow) Node*[mBucketCount]();
            if (!NIMBO_ASSERT(mBuckets != _null))
                return _null;
        }
        _dword hash = Hasher()(key);
        Node* node = new (std::nothrow) Node(std::forward<K>(key), std::forward<V>(value), hash);
        if (!NIMBO_ASSERT(node != _null))
            return _null;

        // After every entry with a hash not above ours: equal keys keep their
        // insertion order inside the chain.
        Node** link = &mBuckets[hash % static_cast<_dword>(mBucketCount)];
        while (*link != _null && (*link)->mHash <= hash)
            link = &(*link)->mChainNext;
        node->mChainNext = *link;
        *link = node;

        node->mPrev = mTail;
        (mTail ? mTail->mNext : mHead) = node;
        mTail = node;
        ++mLength;
        return node;
    }

    // The first entry with this key, null when there is none. `K` may be any
    // type that the hasher accepts and that compares with Key.
    template <typename K> Node* FindNode(const K& key) const
    {
        if (mBuckets == _null)
            return _null;
        _dword hash = Hasher()(key);
        for (Node* node = mBuckets[hash % static_cast<_dword>(mBucketCount)]; node != _null && node->mHash <= hash;
             node = node->mChainNext)
        {
            if (node->mHash == hash && node->mKey == key)
                return node;
        }
        return _null;
    }

    template <typename K> Value* Find(const K& key) const
    {
        Node* node = FindNode(key);
        return node ? &node->mValue : _null;
    }

    // Removes the first entry with this key; false when there is none.
    template <typename K> bool Remove(const K& key)
    {
        Node* node = FindNode(key);
        if (node == _null)
            return false;
        RemoveNode(node);
        return true;
    }

    void RemoveNode(Node* node)
    {
        if (!NIMBO_ASSERT(node != _null) || mBuckets == _null)
            return;
        Node** link = &mBuckets[node->mHash % static_cast<_dword>(mBucketCount)];
        while (*link != _null && *link != node)
            link = &(*link)->mChainNext;
        if (!NIMBO_ASSERT(*link == node))
            return;
        *link = node->mChainNext;
        (node->mPrev ? node->mPrev->mNext : mHead) = node->mNext;
        (node->mNext ? node->mNext->mPrev : mTail) = node->mPrev;
        --mLength;
        delete node;
    }

    void Clear()
    {
        Node* node = mHead;
        while (node != _null)
        {
            Node* next = node->mNext;
            delete node;
            node = next;
        }
        mHead = mTail = _null;
        mLength = 0;
        if (mBuckets != _null)
        {
            for (int i = 0; i < mBucketCount; ++i)
                mBuckets[i] = _null;
        }
    }

private:
    void Take(Hash& other)
    {
        mBucketCount = other.mBucketCount;
        mBuckets = other.mBuckets;
        mHead = other.mHead;
        mTail = other.mTail;
        mLength = other.mLength;
        other.mBuckets = _null;
        other.mHead = other.mTail = _null;
        other.mLength = 0;
    }

    int mBucketCount = 397;
    Node** mBuckets = _null; // allocated with the first entry
    Node* mHead = _null;
    Node* mTail = _null;
    int mLength = 0;
};

} // namespace Nimbo

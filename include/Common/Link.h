// Doubly linked list. Nodes stay where they are while the list changes, so a
// node pointer handed out by an insertion remains valid until that node is
// removed.
#pragma once

#include <new>
#include <utility>

#include "Common/Assert.h"

namespace Nimbo
{

// Owns every node it links: nodes come from nothrow new and are freed only by Remove, Clear or the
// destructor, which is why copying is deleted.
template <typename T> class Link
{
public:
    struct Node
    {
        template <typename U> explicit Node(U&& element) : mElement(std::forward<U>(element)) {}

        Node* mPrev = _null;
        Node* mNext = _null;
        T mElement;
    };

    class Iterator
    {
    public:
        explicit Iterator(Node* node) : mNode(node) {}
        T& operator*() const
        {
            return mNode->mElement;
        }
        T* operator->() const
        {
            return &mNode->mElement;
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

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Takes over the whole chain, and `other` is left empty so that its destructor frees none of
    // the nodes now held here.
    Link(Link&& other) noexcept : mHead(other.mHead), mTail(other.mTail), mLength(other.mLength)
    {
        other.mHead = other.mTail = _null;
        other.mLength = 0;
    }

    Link& operator=(Link&& other) noexcept
    {
        if (this != &other)
        {
            // The nodes held now are freed before `other`'s chain is taken over; the self-check
            // stops a list from freeing the nodes it is about to keep.
            Clear();
            mHead = other.mHead;
            mTail = other.mTail;
            mLength = other.mLength;
            other.mHead = other.mTail = _null;
            other.mLength = 0;
        }
        return *this;
    }

    ~Link()
    {
        Clear();
    }

    Node* Head() const
    {
        return mHead;
    }

    Node* Tail() const
    {
        return mTail;
    }

    int Length() const
    {
        return mLength;
    }

    bool IsEmpty() const
    {
        return mLength == 0;
    }

    Iterator begin() const
    {
        return Iterator(mHead);
    }

    // A null node is the end because the tail's mNext is always null.
    Iterator end() const
    {
        return Iterator(_null);
    }

    // Appends at the end; the new node, or null when out of memory.
    template <typename U> Node* AddTail(U&& element)
    {
        Node* node = new (std::nothrow) Node(std::forward<U>(element));
        if (!NIMBO_ASSERT(node != _null))
            return _null;
        LinkAfter(mTail, node);
        return node;
    }

    // Passing a null `previous` makes LinkAfter put the node in front of the current head.
    template <typename U> Node* AddHead(U&& element)
    {
        Node* node = new (std::nothrow) Node(std::forward<U>(element));
        if (!NIMBO_ASSERT(node != _null))
            return _null;
        LinkAfter(_null, node);
        return node;
    }

    // Inserts right after `node`, which must belong to this list.
    template <typename U> Node* InsertAfter(Node* node, U&& element)
    {
        if (!NIMBO_ASSERT(node != _null))
            return _null;
        Node* added = new (std::nothrow) Node(std::forward<U>(element));
        if (!NIMBO_ASSERT(added != _null))
            return _null;
        LinkAfter(node, added);
        return added;
    }

    // `node` must belong to this list, because the head, tail and length updated here are this
    // list's. Afterwards the pointer and any iterator on it are dangling.
    void Remove(Node* node)
    {
        if (!NIMBO_ASSERT(node != _null))
            return;
        (node->mPrev ? node->mPrev->mNext : mHead) = node->mNext;
        (node->mNext ? node->mNext->mPrev : mTail) = node->mPrev;
        --mLength;
        delete node;
    }

    // First node whose element equals `element`, null when there is none.
    template <typename U> Node* Find(const U& element) const
    {
        for (Node* node = mHead; node != _null; node = node->mNext)
        {
            if (node->mElement == element)
                return node;
        }
        return _null;
    }

    void Clear()
    {
        Node* node = mHead;
        while (node != _null)
        {
            // The successor is read before the delete, because the node's memory cannot be touched
            // afterwards.
            Node* next = node->mNext;
            delete node;
            node = next;
        }
        mHead = mTail = _null;
        mLength = 0;
    }

private:
    // Links `node` after `previous`; a null `previous` means at the head.
    void LinkAfter(Node* previous, Node* node)
    {
        // The new node's own links are set first, then its neighbours point at it. Example: in
        // A,B, LinkAfter(A,N) sets N.prev=A, N.next=B, B.prev=N and A.next=N. In an empty list
        // both neighbours are null, so mHead and mTail both become N.
        node->mPrev = previous;
        node->mNext = previous ? previous->mNext : mHead;
        (node->mNext ? node->mNext->mPrev : mTail) = node;
        (previous ? previous->mNext : mHead) = node;
        ++mLength;
    }

    Node* mHead = _null;
    Node* mTail = _null;
    // Counts the linked nodes: LinkAfter raises it and Remove lowers it, so Length needs no walk.
    int mLength = 0;
};

} // namespace Nimbo

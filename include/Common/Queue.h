// First-in first-out queue on a ring of capacity + 1 slots: one slot always
// stays free so that front == back means empty. When full it grows like Array
// and lays the elements out again from the front, in order.
#pragma once

#include "Common/Array.h"

namespace Nimbo
{

template <typename T> class Queue
{
public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    Queue(Queue&& other) noexcept
    {
        Take(other);
    }

    Queue& operator=(Queue&& other) noexcept
    {
        if (this != &other)
        {
            Clear();
            Detail::ReleaseElements(mSlots);
            Take(other);
        }
        return *this;
    }

    ~Queue()
    {
        Clear();
        Detail::ReleaseElements(mSlots);
    }

    int Length() const
    {
        return mLength;
    }

    int Capacity() const
    {
        return mCapacity;
    }

    bool IsEmpty() const
    {
        return mLength == 0;
    }

    // True when `slot` is a ring slot that currently holds an element.
    bool IsIndexValid(int slot) const
    {
        if (mLength == 0 || slot < 0 || slot > mCapacity)
            return false;
        if (mFront < mBack)
            return slot >= mFront && slot < mBack;
        return slot >= mFront || slot < mBack;
    }

    bool Push(const T& element)
    {
        return Enqueue(element);
    }

    bool Push(T&& element)
    {
        return Enqueue(std::move(element));
    }

    T& Front()
    {
        if (!NIMBO_ASSERT_TEXT(IsIndexValid(mFront), u"IsIndexValid( mFront )"))
            return Detail::InvalidElement<T>();
        return mSlots[mFront];
    }

    // Removes the front element and hands it back; an empty queue gives T{}.
    T Pop()
    {
        if (!NIMBO_ASSERT_TEXT(IsIndexValid(mFront), u"IsIndexValid( mFront )"))
            return T{};
        T element(std::move(mSlots[mFront]));
        mSlots[mFront].~T();
        mFront = Next(mFront);
        --mLength;
        return element;
    }

    void Clear()
    {
        while (mLength > 0)
        {
            mSlots[mFront].~T();
            mFront = Next(mFront);
            --mLength;
        }
        mFront = mBack = 0;
    }

private:
    int Next(int slot) const
    {
        return slot == mCapacity ? 0 : slot + 1;
    }

    template <typename U> bool Enqueue(U&& element)
    {
        if (mLength == mCapacity)
        {
            T value(std::forward<U>(element));
            if (!Grow())
                return false;
            new (mSlots + mBack) T(std::move(value));
        }
        else
        {
            new (mSlots + mBack) T(std::forward<U>(element));
        }
        mBack = Next(mBack);
        ++mLength;
        return true;
    }

    bool Grow()
    {
        int capacity = Detail::GrownCapacity(mCapacity);
        T* slots = Detail::AllocateElements<T>(capacity + 1);
        if (!NIMBO_ASSERT(slots != _null))
            return false;
        // Unroll the ring: the front element goes to slot 0.
        int slot = mFront;
        for (int i = 0; i < mLength; ++i)
        {
            Detail::RelocateElements(slots + i, mSlots + slot, 1);
            slot = Next(slot);
        }
        Detail::ReleaseElements(mSlots);
        mSlots = slots;
        mCapacity = capacity;
        mFront = 0;
        mBack = mLength;
        return true;
    }

    void Take(Queue& other)
    {
        mCapacity = other.mCapacity;
        mLength = other.mLength;
        mFront = other.mFront;
        mBack = other.mBack;
        mSlots = other.mSlots;
        other.mCapacity = other.mLength = other.mFront = other.mBack = 0;
        other.mSlots = _null;
    }

    int mCapacity = 0;
    int mLength = 0;
    int mFront = 0;
    int mBack = 0;
    T* mSlots = _null;
};

} // namespace Nimbo

// Array kept in key order. Insertion finds its place by binary search and goes
// after any equal keys, so equal keys stay together in insertion order.
#pragma once

#include "Common/Array.h"

namespace Nimbo
{

template <typename T> struct IdentityKey
{
    const T& operator()(const T& element) const
    {
        return element;
    }
};

template <typename T, typename KeyOf = IdentityKey<T>> class OrderedArray
{
public:
    enum Order
    {
        Ascending = 0,
        Descending = 1,
        Unsorted = 2,
    };

    explicit OrderedArray(int order = Ascending) : mOrder(order >= Ascending && order <= Unsorted ? order : Ascending)
    {
    }

    int GetOrder() const
    {
        return mOrder;
    }

    int Length() const
    {
        return mElements.Length();
    }

    bool IsEmpty() const
    {
        return mElements.IsEmpty();
    }

    bool IsIndexValid(int index) const
    {
        return mElements.IsIndexValid(index);
    }

    const T& operator[](int index) const
    {
        return mElements[index];
    }

    // Mutable access must not change the element's key.
    T& operator[](int index)
    {
        return mElements[index];
    }

    const T* begin() const
    {
        return mElements.begin();
    }

    const T* end() const
    {
        return mElements.end();
    }

    // Inserts in order; the element's index, or -1 when out of memory.
    template <typename U> int Insert(U&& element)
    {
        int index = mOrder == Unsorted ? mElements.Length() : UpperBound(KeyOf()(element));
        if (!mElements.Insert(index, std::forward<U>(element)))
            return -1;
        return index;
    }

    // Index of the first element with this key, -1 when there is none.
    template <typename K> int Find(const K& key) const
    {
        if (mOrder == Unsorted)
        {
            for (int i = 0; i < mElements.Length(); ++i)
            {
                if (Equal(KeyOf()(mElements.Data()[i]), key))
                    return i;
            }
            return -1;
        }
        int index = LowerBound(key);
        if (index < mElements.Length() && Equal(KeyOf()(mElements.Data()[index]), key))
            return index;
        return -1;
    }

    void Remove(int index)
    {
        mElements.Remove(index);
    }

    void Clear()
    {
        mElements.Clear();
    }

private:
    template <typename A, typename B> static bool Equal(const A& a, const B& b)
    {
        return !(a < b) && !(b < a);
    }

    // True when key `a` belongs strictly before key `b`.
    template <typename A, typename B> bool Before(const A& a, const B& b) const
    {
        return mOrder == Descending ? b < a : a < b;
    }

    // First index whose key is not before `key`.
    template <typename K> int LowerBound(const K& key) const
    {
        int low = 0;
        int high = mElements.Length();
        while (low < high)
        {
            int middle = low + (high - low) / 2;
            if (Before(KeyOf()(mElements.Data()[middle]), key))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    // First index whose key comes after `key`.
    template <typename K> int UpperBound(const K& key) const
    {
        int low = 0;
        int high = mElements.Length();
        while (low < high)
        {
            int middle = low + (high - low) / 2;
            if (Before(key, KeyOf()(mElements.Data()[middle])))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    Array<T> mElements;
    int mOrder;
};

} // namespace Nimbo

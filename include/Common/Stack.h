// Last-in first-out stack on contiguous storage (same growth as Array).
#pragma once

#include "Common/Array.h"

namespace Nimbo
{

template <typename T> class Stack
{
public:
    int Length() const
    {
        return mElements.Length();
    }

    bool IsEmpty() const
    {
        return mElements.IsEmpty();
    }

    int Capacity() const
    {
        return mElements.Capacity();
    }

    bool Push(const T& element)
    {
        return mElements.Add(element);
    }

    bool Push(T&& element)
    {
        return mElements.Add(std::move(element));
    }

    T& Top()
    {
        if (!NIMBO_ASSERT_TEXT(mElements.Length() > 0, u"mLength > 0"))
            return Detail::InvalidElement<T>();
        return mElements[mElements.Length() - 1];
    }

    // Removes the top element and hands it back; an empty stack gives T{}.
    T Pop()
    {
        if (!NIMBO_ASSERT_TEXT(mElements.Length() > 0, u"mLength > 0"))
            return T{};
        T element(std::move(mElements[mElements.Length() - 1]));
        mElements.RemoveLast();
        return element;
    }

    // Element by position from the bottom (0 is the oldest).
    T& operator[](int index)
    {
        return mElements[index];
    }

    void Clear()
    {
        mElements.Clear();
    }

private:
    Array<T> mElements;
};

} // namespace Nimbo

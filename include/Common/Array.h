// Growable array with contiguous storage. Element access by index is checked;
// a bad index is reported as an assertion and yields a default element instead
// of touching memory outside the array.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "Common/Assert.h"

namespace Nimbo
{

namespace Detail
{

// Raw, uninitialised room for `count` elements; null when the heap is exhausted.
template <typename T> T* AllocateElements(int count)
{
    if (count <= 0)
        return _null;
    return static_cast<T*>(::operator new(sizeof(T) * static_cast<std::size_t>(count), std::nothrow));
}

template <typename T> void ReleaseElements(T* elements)
{
    ::operator delete(static_cast<void*>(elements));
}

// Moves `count` constructed elements into uninitialised storage and ends the
// lifetime of the sources. The ranges may overlap when the target lies below
// the source (closing a gap).
template <typename T> void RelocateElements(T* target, T* source, int count)
{
    if (count <= 0)
        return;
    if constexpr (std::is_trivially_copyable<T>::value)
    {
        std::memmove(static_cast<void*>(target), static_cast<const void*>(source), sizeof(T) * count);
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            new (target + i) T(std::move(source[i]));
            source[i].~T();
        }
    }
}

// Growth rule shared by array, stack and queue: grow by the current capacity,
// but by at least 16 elements.
inline int GrownCapacity(int capacity)
{
    return capacity + (capacity < 16 ? 16 : capacity);
}

// What a checked accessor hands out after a failed index check, so that the
// caller keeps running on a harmless value rather than on foreign memory.
template <typename T> T& InvalidElement()
{
    static T sElement{};
    sElement = T{};
    return sElement;
}

} // namespace Detail

template <typename T> class Array
{
public:
    Array() = default;

    Array(const Array& other)
    {
        CopyFrom(other);
    }

    Array(Array&& other) noexcept : mCapacity(other.mCapacity), mLength(other.mLength), mElements(other.mElements)
    {
        other.mCapacity = 0;
        other.mLength = 0;
        other.mElements = _null;
    }

    ~Array()
    {
        Clear();
        Detail::ReleaseElements(mElements);
    }

    Array& operator=(const Array& other)
    {
        if (this != &other)
        {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }

    Array& operator=(Array&& other) noexcept
    {
        if (this != &other)
        {
            Clear();
            Detail::ReleaseElements(mElements);
            mCapacity = other.mCapacity;
            mLength = other.mLength;
            mElements = other.mElements;
            other.mCapacity = 0;
            other.mLength = 0;
            other.mElements = _null;
        }
        return *this;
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

    bool IsIndexValid(int index) const
    {
        return index >= 0 && index < mLength;
    }

    T& operator[](int index)
    {
        if (!NIMBO_ASSERT_TEXT(IsIndexValid(index), u"IsIndexValid( index )"))
            return Detail::InvalidElement<T>();
        return mElements[index];
    }

    const T& operator[](int index) const
    {
        if (!NIMBO_ASSERT_TEXT(IsIndexValid(index), u"IsIndexValid( index )"))
            return Detail::InvalidElement<T>();
        return mElements[index];
    }

    T& Last()
    {
        return (*this)[mLength - 1];
    }

    T* Data()
    {
        return mElements;
    }

    const T* Data() const
    {
        return mElements;
    }

    T* begin()
    {
        return mElements;
    }

    T* end()
    {
        return mElements + mLength;
    }

    const T* begin() const
    {
        return mElements;
    }

    const T* end() const
    {
        return mElements + mLength;
    }

    // Makes room for at least `capacity` elements; false when out of memory.
    bool Reserve(int capacity)
    {
        if (capacity <= mCapacity)
            return true;
        T* elements = Detail::AllocateElements<T>(capacity);
        if (!NIMBO_ASSERT(elements != _null))
            return false;
        Detail::RelocateElements(elements, mElements, mLength);
        Detail::ReleaseElements(mElements);
        mElements = elements;
        mCapacity = capacity;
        return true;
    }

    bool Add(const T& element)
    {
        return Insert(mLength, element);
    }

    bool Add(T&& element)
    {
        return Insert(mLength, std::move(element));
    }

    // Inserts before `index`; `index` may equal the length (append).
    bool Insert(int index, const T& element)
    {
        return Emplace(index, element);
    }

    bool Insert(int index, T&& element)
    {
        return Emplace(index, std::move(element));
    }

    void Remove(int index)
    {
        if (!NIMBO_ASSERT_TEXT(IsIndexValid(index), u"IsIndexValid( index )"))
            return;
        mElements[index].~T();
        Detail::RelocateElements(mElements + index, mElements + index + 1, mLength - index - 1);
        --mLength;
    }

    void RemoveLast()
    {
        Remove(mLength - 1);
    }

    // Index of the first element equal to `element`, -1 when there is none.
    template <typename U> int Find(const U& element) const
    {
        for (int i = 0; i < mLength; ++i)
        {
            if (mElements[i] == element)
                return i;
        }
        return -1;
    }

    void Clear()
    {
        if constexpr (!std::is_trivially_destructible<T>::value)
        {
            for (int i = 0; i < mLength; ++i)
                mElements[i].~T();
        }
        mLength = 0;
    }

private:
    template <typename U> bool Emplace(int index, U&& element)
    {
        if (!NIMBO_ASSERT(index >= 0 && index <= mLength))
            return false;
        if (mLength == mCapacity)
        {
            // The element may live inside this array: take it out before the
            // storage moves.
            T value(std::forward<U>(element));
            if (!Reserve(Detail::GrownCapacity(mCapacity)))
                return false;
            OpenGap(index);
            new (mElements + index) T(std::move(value));
        }
        else if (index == mLength)
        {
            new (mElements + index) T(std::forward<U>(element));
        }
        else
        {
            T value(std::forward<U>(element));
            OpenGap(index);
            new (mElements + index) T(std::move(value));
        }
        ++mLength;
        return true;
    }

    // Shifts [index, mLength) up by one, leaving slot `index` uninitialised.
    void OpenGap(int index)
    {
        if constexpr (std::is_trivially_copyable<T>::value)
        {
            std::memmove(static_cast<void*>(mElements + index + 1), static_cast<const void*>(mElements + index),
                         sizeof(T) * (mLength - index));
        }
        else
        {
            for (int i = mLength; i > index; --i)
            {
                new (mElements + i) T(std::move(mElements[i - 1]));
                mElements[i - 1].~T();
            }
        }
    }

    void CopyFrom(const Array& other)
    {
        if (other.mLength == 0 || !Reserve(other.mLength))
            return;
        for (int i = 0; i < other.mLength; ++i)
            new (mElements + i) T(other.mElements[i]);
        mLength = other.mLength;
    }

    int mCapacity = 0;
    int mLength = 0;
    T* mElements = _null;
};

} // namespace Nimbo

// The owning UTF-16 string used for all text inside the program.
//
// The text is never null and always terminated. Capacity counts the units
// allocated including the terminator; capacity 0 means the text is not owned:
// either the shared empty text or text taken from the current scratch arena
// (see Memory.h), which is only valid until the arena's owner resets it.
//
// Allocation is exact (length + 1, no slack): strings are many and mostly
// small. Case flags: true compares exactly, false folds only A-Z to a-z.
#pragma once

#include "Common/Hash.h"
#include "Common/Types.h"

namespace Nimbo
{

class WideString
{
public:
    WideString() = default;
    WideString(const _char* text, int count = -1);
    WideString(const WideString& other);
    WideString(WideString&& other) noexcept;
    ~WideString();

    WideString& operator=(const WideString& other);
    WideString& operator=(WideString&& other) noexcept;
    WideString& operator=(const _char* text);

    const _char* Text() const
    {
        return mText;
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

    bool IsOwned() const
    {
        return mCapacity != 0;
    }

    // Unit at `index`; index == Length() gives the terminator. Out of range
    // is an assertion and gives 0.
    _char operator[](int index) const;

    // `count` -1 means up to the terminator; null text counts as "".
    void Assign(const _char* text, int count = -1);
    // Does nothing when `position` is beyond the length.
    void Insert(int position, const _char* text, int count = -1);
    void InsertChar(int position, _char unit);
    void Append(const _char* text, int count = -1);
    void AppendChar(_char unit);
    // Removes `count` units (-1: up to the end) from `start`.
    void Remove(int start, int count = -1);

    void Replace(const _char* find, const _char* replacement, bool matchCase = true);
    void ReplaceChar(_char unit, _char newUnit, bool matchCase = true);

    void TrimLeft(const _char* set, bool matchCase = true);
    void TrimRight(const _char* set, bool matchCase = true);
    void TrimLeftChar(_char unit, bool matchCase = true);
    void TrimRightChar(_char unit, bool matchCase = true);
    void Trim(const _char* set);
    void ToLower();

    int Compare(const _char* other, bool matchCase = true) const;
    bool Equals(const _char* other) const;

    int Find(const _char* text, bool matchCase = true) const;
    int FindChar(_char unit, bool matchCase = true) const;
    int FindLastChar(_char unit, bool matchCase = true) const;
    bool StartsWith(const _char* text, bool matchCase = true) const;

    // Length of a terminated text; null counts as "".
    static int TextLength(const _char* text);

    bool operator==(const WideString& other) const
    {
        return Equals(other.mText);
    }
    bool operator==(const _char* other) const
    {
        return Equals(other);
    }
    bool operator!=(const WideString& other) const
    {
        return !Equals(other.mText);
    }
    bool operator!=(const _char* other) const
    {
        return !Equals(other);
    }
    bool operator<(const WideString& other) const
    {
        return Compare(other.mText) < 0;
    }

    WideString& operator+=(const WideString& other)
    {
        Insert(mLength, other.mText, other.mLength);
        return *this;
    }
    WideString& operator+=(const _char* other)
    {
        Append(other);
        return *this;
    }

private:
    // Assigns exactly `count` units (no terminator scan); count <= 0 empties.
    void AssignUnits(const _char* text, int count);
    // Fresh text for `units` units (terminator included): from the scratch
    // arena when it may serve, else from the heap. Sets *owned accordingly.
    static _char* AllocateText(int units, bool* owned);
    void ReleaseText();
    void SetEmpty();
    // Installs `text` (`units` allocated, owned or not) of `length` units.
    void Adopt(_char* text, int units, bool owned, int length);

    _char* mText = const_cast<_char*>(sEmptyText);
    int mLength = 0;
    int mCapacity = 0;

    static const _char sEmptyText[1];
};

inline bool operator==(const _char* text, const WideString& string)
{
    return string.Equals(text);
}

inline bool operator!=(const _char* text, const WideString& string)
{
    return !string.Equals(text);
}

template <> struct HashOf<WideString>
{
    _dword operator()(const WideString& key) const
    {
        return HashText(key.Text(), key.Length());
    }
    _dword operator()(const _char* key) const
    {
        return HashText(key);
    }
};

} // namespace Nimbo

/*
 * Holds and edits a text of _char units that always has a terminator at mText[mLength], with
 * mLength ending at the first zero unit. mCapacity counts units only for heap blocks this string
 * owns and frees; it is 0 for the shared sEmptyText and for blocks from the current ScratchArena,
 * which are never freed here. Because every write checks mCapacity < count + 1 first, a text with
 * capacity 0 is never written in place: any change copies it into a new block. Every edit that
 * grows the text builds the new copy before Adopt releases the old one.
 */
#include "Common/WideString.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Memory.h"

namespace Nimbo
{

const _char WideString::sEmptyText[1] = {0};

namespace
{

// Folds only ASCII 'A'-'Z'; every other unit, accented letters included, compares as itself.
inline _char FoldCase(_char unit)
{
    return (unit >= u'A' && unit <= u'Z') ? static_cast<_char>(unit + (u'a' - u'A')) : unit;
}

inline bool SameUnit(_char a, _char b, bool matchCase)
{
    return matchCase ? a == b : FoldCase(a) == FoldCase(b);
}

inline bool InSet(_char unit, const _char* set, bool matchCase)
{
    // A null set matches nothing, so trimming with a null set leaves the text unchanged.
    if (set == _null)
        return false;
    for (; *set != 0; ++set)
    {
        if (SameUnit(unit, *set, matchCase))
            return true;
    }
    return false;
}

inline void CopyUnits(_char* target, const _char* source, int count)
{
    if (count <= 0)
        return;
    std::memcpy(target, source, sizeof(_char) * static_cast<std::size_t>(count));
}

inline void MoveUnits(_char* target, const _char* source, int count)
{
    if (count <= 0)
        return;
    std::memmove(target, source, sizeof(_char) * static_cast<std::size_t>(count));
}

// Position of the first zero among `count` units, or `count`.
inline int LengthWithin(const _char* text, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (text[i] == 0)
            return i;
    }
    return count;
}

// Largest length whose text (plus terminator) a single allocation may hold.
constexpr int kMaxLength = static_cast<int>(kMaxAllocation / sizeof(_char)) - 1;

} // namespace

int WideString::TextLength(const _char* text)
{
    if (text == _null)
        return 0;
    const _char* end = text;
    while (*end != 0)
        ++end;
    return static_cast<int>(end - text);
}

_char* WideString::AllocateText(int units, bool* owned)
{
    // Scratch is tried only for requests that fit one arena block while an arena is current; if
    // TakeScratch gives null, the heap is used instead.
    if (units <= ScratchArena::kBlockUnits && ScratchArena::Current() != _null)
    {
        _char* text = TakeScratch(units);
        if (text != _null)
        {
            *owned = false;
            return text;
        }
    }
    *owned = true;
    return static_cast<_char*>(HeapAllocate(sizeof(_char) * static_cast<std::size_t>(units)));
}

void WideString::ReleaseText()
{
    // Capacity 0 marks text not owned here (sEmptyText or scratch), which must not be passed to
    // HeapRelease.
    if (mCapacity != 0)
        HeapRelease(mText);
}

void WideString::SetEmpty()
{
    ReleaseText();
    mText = const_cast<_char*>(sEmptyText);
    mLength = 0;
    mCapacity = 0;
}

// Releases the current text before taking the new one, so callers must have finished reading the
// old text.
void WideString::Adopt(_char* text, int units, bool owned, int length)
{
    ReleaseText();
    mText = text;
    mCapacity = owned ? units : 0;
    mLength = length;
}

WideString::WideString(const _char* text, int count)
{
    Assign(text, count);
}

WideString::WideString(const WideString& other)
{
    // Another string's length already ends at its first terminator.
    AssignUnits(other.mText, other.mLength);
}

WideString::WideString(WideString&& other) noexcept
    : mText(other.mText), mLength(other.mLength), mCapacity(other.mCapacity)
{
    // The moved-from string is left as a valid empty string that its destructor will not free.
    other.mText = const_cast<_char*>(sEmptyText);
    other.mLength = 0;
    other.mCapacity = 0;
}

WideString::~WideString()
{
    ReleaseText();
}

WideString& WideString::operator=(const WideString& other)
{
    if (this != &other)
        AssignUnits(other.mText, other.mLength);
    return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept
{
    if (this != &other)
    {
        ReleaseText();
        mText = other.mText;
        mLength = other.mLength;
        mCapacity = other.mCapacity;
        other.mText = const_cast<_char*>(sEmptyText);
        other.mLength = 0;
        other.mCapacity = 0;
    }
    return *this;
}

WideString& WideString::operator=(const _char* text)
{
    Assign(text);
    return *this;
}

_char WideString::operator[](int index) const
{
    // index == mLength is allowed and reads the terminator; an index outside 0..mLength asserts
    // and gives 0.
    if (!NIMBO_ASSERT(index >= 0 && index <= mLength))
        return 0;
    return mText[index];
}

void WideString::Assign(const _char* text, int count)
{
    // A given count may include zero units. They are copied, then the length is cut at the first
    // one. For example, Assign("ab\0c", 4) copies 4 units and leaves mLength 2.
    bool counted = count >= 0;
    if (text == _null)
        count = 0;
    else if (!counted)
        count = TextLength(text);
    AssignUnits(text, count);
    // The length always runs to the first terminator.
    if (counted)
        mLength = LengthWithin(mText, mLength);
}

void WideString::AssignUnits(const _char* text, int count)
{
    // Zero, negative or oversized counts leave the string empty instead of failing.
    if (count <= 0 || !NIMBO_ASSERT(count <= kMaxLength))
    {
        SetEmpty();
        return;
    }

    if (mCapacity < count + 1)
    {
        // The old text is released only after the copy: `text` may point into it.
        bool owned = false;
        _char* fresh = AllocateText(count + 1, &owned);
        if (fresh == _null)
        {
            SetEmpty();
            return;
        }
        CopyUnits(fresh, text, count);
        fresh[count] = 0;
        Adopt(fresh, count + 1, owned, count);
    }
    else
    {
        // memmove, not memcpy: `text` may overlap our own buffer when a string is assigned a piece
        // of itself.
        MoveUnits(mText, text, count);
        mText[count] = 0;
        mLength = count;
    }
}

void WideString::Insert(int position, const _char* text, int count)
{
    // position may equal mLength (append). A negative count means "to the terminator", and a
    // positive count is cut at the first zero unit.
    if (position < 0 || position > mLength || text == _null || count == 0)
        return;
    count = count < 0 ? TextLength(text) : LengthWithin(text, count);
    // Written as count <= kMaxLength - mLength so the check cannot overflow int the way mLength +
    // count could.
    if (count == 0 || !NIMBO_ASSERT(count <= kMaxLength - mLength))
        return;

    int length = mLength + count;
    if (mCapacity >= length + 1)
    {
        // Only the in-place path needs this. The reallocating path below reads from the old text
        // before Adopt frees it.
        if (text >= mText && text <= mText + mLength)
        {
            // Inserting a piece of ourselves: the move below would shift it.
            WideString piece(text, count);
            Insert(position, piece.mText, piece.mLength);
            return;
        }
        // Moves the tail first to open the gap. For example, inserting "XY" at 1 in "abc" moves
        // "bc" to index 3, then writes "XY" to give "aXYbc".
        MoveUnits(mText + position + count, mText + position, mLength - position);
        CopyUnits(mText + position, text, count);
        mText[length] = 0;
        mLength = length;
        return;
    }

    bool owned = false;
    _char* fresh = AllocateText(length + 1, &owned);
    // On allocation failure the text is left unchanged.
    if (fresh == _null)
        return;
    CopyUnits(fresh, mText, position);
    CopyUnits(fresh + position, text, count);
    CopyUnits(fresh + position + count, mText + position, mLength - position);
    fresh[length] = 0;
    Adopt(fresh, length + 1, owned, length);
}

void WideString::InsertChar(int position, _char unit)
{
    _char text[2] = {unit, 0};
    Insert(position, text, 1);
}

void WideString::Append(const _char* text, int count)
{
    Insert(mLength, text, count);
}

void WideString::AppendChar(_char unit)
{
    InsertChar(mLength, unit);
}

void WideString::Remove(int start, int count)
{
    // A start at or past the end does nothing. This is what makes TrimRight with nothing to trim,
    // Remove(mLength, -1), a no-op.
    if (start < 0 || start >= mLength || count == 0)
        return;
    // A negative or too-large count removes everything from start to the end. For example, "hello"
    // with Remove(1, -1) becomes "h".
    if (count < 0 || count > mLength - start)
        count = mLength - start;
    MoveUnits(mText + start, mText + start + count, mLength - start - count);
    mLength -= count;
    mText[mLength] = 0;
}

void WideString::Replace(const _char* find, const _char* replacement, bool matchCase)
{
    int findLength = TextLength(find);
    if (findLength == 0 || findLength > mLength)
        return;
    int replacementLength = TextLength(replacement);

    auto matchesAt = [&](int position) {
        for (int i = 0; i < findLength; ++i)
        {
            if (!SameUnit(mText[position + i], find[i], matchCase))
                return false;
        }
        return true;
    };

    // Occurrences do not overlap: after a match the scan goes on behind it,
    // so replacement text is never searched again.
    int matches = 0;
    // The first pass only counts matches, so the final length is known before allocating.
    for (int i = 0; i + findLength <= mLength;)
    {
        if (matchesAt(i))
        {
            ++matches;
            i += findLength;
        }
        else
        {
            ++i;
        }
    }
    if (matches == 0)
        return;

    // Computed in long long so that many growing replacements cannot overflow int before the size
    // check. For example, "aaaa" with "aa" replaced by "b" has 2 matches, so the length is 4 +
    // 2*(1-2) = 2, giving "bb".
    long long grown =
        static_cast<long long>(mLength) + static_cast<long long>(matches) * (replacementLength - findLength);
    if (!NIMBO_ASSERT(grown <= kMaxLength))
        return;
    int length = static_cast<int>(grown);
    // When replacement removes every unit, the text falls back to the shared empty text instead of
    // a one-unit block.
    if (length == 0)
    {
        SetEmpty();
        return;
    }

    bool owned = false;
    _char* fresh = AllocateText(length + 1, &owned);
    if (fresh == _null)
        return;
    int out = 0;
    for (int i = 0; i < mLength;)
    {
        // The second pass repeats the first pass's scan over the old text, so it finds the same
        // matches and writes exactly `length` units.
        if (i + findLength <= mLength && matchesAt(i))
        {
            CopyUnits(fresh + out, replacement, replacementLength);
            out += replacementLength;
            i += findLength;
        }
        else
        {
            fresh[out++] = mText[i++];
        }
    }
    fresh[out] = 0;
    Adopt(fresh, length + 1, owned, length);
}

void WideString::ReplaceChar(_char unit, _char newUnit, bool matchCase)
{
    for (int i = 0; i < mLength; ++i)
    {
        if (SameUnit(mText[i], unit, matchCase))
            mText[i] = newUnit;
    }
    // A new unit of 0 ends the text there.
    if (newUnit == 0)
        mLength = LengthWithin(mText, mLength);
}

void WideString::TrimLeft(const _char* set, bool matchCase)
{
    int count = 0;
    // Counts the leading units that are in the set, then removes them all with one Remove call.
    while (count < mLength && InSet(mText[count], set, matchCase))
        ++count;
    Remove(0, count);
}

void WideString::TrimRight(const _char* set, bool matchCase)
{
    int length = mLength;
    while (length > 0 && InSet(mText[length - 1], set, matchCase))
        --length;
    Remove(length, -1);
}

void WideString::TrimLeftChar(_char unit, bool matchCase)
{
    int count = 0;
    while (count < mLength && SameUnit(mText[count], unit, matchCase))
        ++count;
    Remove(0, count);
}

void WideString::TrimRightChar(_char unit, bool matchCase)
{
    int length = mLength;
    while (length > 0 && SameUnit(mText[length - 1], unit, matchCase))
        --length;
    Remove(length, -1);
}

void WideString::Trim(const _char* set)
{
    // Always matches case; use TrimLeft/TrimRight directly for a case-blind trim.
    TrimLeft(set, true);
    TrimRight(set, true);
}

void WideString::ToLower()
{
    for (int i = 0; i < mLength; ++i)
        mText[i] = FoldCase(mText[i]);
}

int WideString::Compare(const _char* other, bool matchCase) const
{
    if (other == _null)
        other = sEmptyText;
    const _char* text = mText;
    if (matchCase)
    {
        while (*text != 0 && *text == *other)
        {
            ++text;
            ++other;
        }
        // Gives the difference of the first differing units, not just -1/0/1. For example, "abc"
        // against "abd" gives 'c' - 'd' = -1, and "ab" against "abc" gives 0 - 'c'.
        return static_cast<int>(*text) - static_cast<int>(*other);
    }
    while (*text != 0 && FoldCase(*text) == FoldCase(*other))
    {
        ++text;
        ++other;
    }
    return static_cast<int>(FoldCase(*text)) - static_cast<int>(FoldCase(*other));
}

bool WideString::Equals(const _char* other) const
{
    return Compare(other, true) == 0;
}

int WideString::Find(const _char* text, bool matchCase) const
{
    int length = TextLength(text);
    // An empty or null needle is reported as not found (-1), not as a match at 0.
    if (length == 0 || length > mLength)
        return -1;
    int last = mLength - length;
    if (matchCase)
    {
        const _char first = text[0];
        // The first unit is checked before memcmp compares the remaining length - 1 units. i <=
        // last keeps every read inside the text.
        const std::size_t restBytes = sizeof(_char) * static_cast<std::size_t>(length - 1);
        for (int i = 0; i <= last; ++i)
        {
            if (mText[i] == first && std::memcmp(mText + i + 1, text + 1, restBytes) == 0)
                return i;
        }
        return -1;
    }
    for (int i = 0; i <= last; ++i)
    {
        int j = 0;
        while (j < length && FoldCase(mText[i + j]) == FoldCase(text[j]))
            ++j;
        if (j == length)
            return i;
    }
    return -1;
}

int WideString::FindChar(_char unit, bool matchCase) const
{
    for (int i = 0; i < mLength; ++i)
    {
        if (SameUnit(mText[i], unit, matchCase))
            return i;
    }
    return -1;
}

int WideString::FindLastChar(_char unit, bool matchCase) const
{
    for (int i = mLength - 1; i >= 0; --i)
    {
        if (SameUnit(mText[i], unit, matchCase))
            return i;
    }
    return -1;
}

bool WideString::StartsWith(const _char* text, bool matchCase) const
{
    // An empty or null prefix gives false, unlike the usual convention that every string starts
    // with "".
    if (text == _null || text[0] == 0)
        return false;
    int i = 0;
    for (; text[i] != 0; ++i)
    {
        if (i >= mLength || !SameUnit(mText[i], text[i], matchCase))
            return false;
    }
    return true;
}

} // namespace Nimbo

/*
 * Implements the byte-level reader. Detect fixes the text kind once, on the first call of a
 * reading method, and moves past a byte-order mark. Every scan then advances mPosition by one byte
 * or by two, depending on that kind. UnitAt decodes little-endian pairs for UTF-16 text, SkipFrom
 * and the read loops decide where a token or line ends, and Take turns the chosen byte range into
 * a WideString, converting UTF-8 or code-page bytes through StringEncoding.
 */
#include "Common/TextReader.h"

#include "Common/Memory.h"
#include "Common/StringEncoding.h"

namespace Nimbo
{

TextReader::TextReader(const void* bytes, int size)
    : mBytes(static_cast<const _byte*>(bytes)), mSize(bytes != _null && size > 0 ? size : 0), mSeparators(u",;|\t ")
{
}

TextReader::TextReader(const ByteBuffer& buffer) : TextReader(buffer.Data(), buffer.Size()) {}

void TextReader::Detect()
{
    // Detection runs once; later calls return at once and keep the kind and mark length.
    if (mKind != kUndetected)
        return;
    // FF FE is the little-endian UTF-16 mark, the byte order UnitAt and Take decode.
    if (mSize >= 2 && mBytes[0] == 0xFF && mBytes[1] == 0xFE)
    {
        mKind = kUtf16;
        mMarkLength = 2;
    }
    else if (mSize >= 3 && mBytes[0] == 0xEF && mBytes[1] == 0xBB && mBytes[2] == 0xBF)
    {
        mKind = kUtf8;
        mMarkLength = 3;
    }
    else if (mSize > 1 && mBytes[0] != 0 && mBytes[1] == 0)
    {
        mKind = kUtf16;
    }
    else
    {
        mKind = kAnsi;
    }
    // Moves the position past the mark only if it still lies inside it; the position is never
    // moved back.
    if (mPosition < mMarkLength)
        mPosition = mMarkLength;
}

int TextReader::GetKind()
{
    Detect();
    return mKind;
}

int TextReader::ByteOrderMarkLength()
{
    Detect();
    return mMarkLength;
}

void TextReader::SetSeparators(const _char* separators)
{
    mSeparators.Assign(separators);
}

void TextReader::SetStopAtLineBreak(bool stop)
{
    mStopAtLineBreak = stop;
}

_char TextReader::UnitAt(int position) const
{
    if (mKind == kUtf16)
        return static_cast<_char>(mBytes[position] | (mBytes[position + 1] << 8));
    return mBytes[position];
}

bool TextReader::IsSeparator(_char unit) const
{
    // For byte text only ASCII can match: other bytes are parts of longer
    // characters.
    if (mKind != kUtf16 && unit >= 0x80)
        return false;
    return mSeparators.FindChar(unit) >= 0;
}

int TextReader::SkipFrom(int position) const
{
    while (HasUnit(position))
    {
        _char unit = UnitAt(position);
        // The line feed is consumed even when stopping. With the stop flag, "a\n\nb" reads as the
        // lines "a", "" and "b"; without it, as "a" and "b".
        if (unit == u'\n')
        {
            position += UnitSize();
            if (mStopAtLineBreak)
                break;
            continue;
        }
        // A carriage return is skipped like a separator but never ends the skip, so CR LF breaks
        // behave like LF.
        if (unit != u'\r' && !IsSeparator(unit))
            break;
        position += UnitSize();
    }
    return position;
}

WideString TextReader::Take(int start, int end) const
{
    if (end <= start)
        return WideString();
    int bytes = end - start;
    const char* text = reinterpret_cast<const char*>(mBytes + start);
    WideString result;
    if (mKind == kUtf16)
    {
        // An odd trailing byte is dropped by the division.
        int units = bytes / 2;
        _char small[512];
        // Up to 511 units are decoded on the stack; longer ranges use the heap, and a failed
        // allocation returns an empty string.
        _char* target = units < 512 ? small : static_cast<_char*>(HeapAllocate(sizeof(_char) * units));
        if (target == _null)
            return result;
        for (int i = 0; i < units; ++i)
            target[i] = static_cast<_char>(mBytes[start + 2 * i] | (mBytes[start + 2 * i + 1] << 8));
        result.Assign(target, units);
        if (target != small)
            HeapRelease(target);
        return result;
    }
    // The converter's heap result is copied into the string and then released; a null result
    // leaves the string empty.
    _char* converted = mKind == kUtf8 ? StringEncoding::Utf8ToWide(_null, 0, text, bytes)
                                      : StringEncoding::AnsiToWide(_null, 0, text, bytes);
    if (converted != _null)
    {
        result.Assign(converted);
        HeapRelease(converted);
    }
    return result;
}

void TextReader::SkipSeparators()
{
    Detect();
    mPosition = SkipFrom(mPosition);
}

WideString TextReader::ReadToken(bool* found)
{
    SkipSeparators();
    int start = mPosition;
    while (HasUnit(mPosition))
    {
        _char unit = UnitAt(mPosition);
        // A token ends at a separator or at either line-break unit, so tokens never span lines.
        if (unit == u'\r' || unit == u'\n' || IsSeparator(unit))
            break;
        mPosition += UnitSize();
    }
    if (found != _null)
        *found = mPosition > start;
    return Take(start, mPosition);
}

WideString TextReader::ReadLine(bool* found)
{
    SkipSeparators();
    int start = mPosition;
    while (HasUnit(mPosition))
    {
        _char unit = UnitAt(mPosition);
        if (unit == u'\r' || unit == u'\n')
            break;
        mPosition += UnitSize();
    }
    // True whenever a unit remained after skipping, even if the line itself is empty, which only
    // happens with the stop flag.
    if (found != _null)
        *found = HasUnit(start);
    return Take(start, mPosition);
}

WideString TextReader::ReadRest()
{
    Detect();
    int start = mPosition;
    int end = mSize;
    // Rounds the range down to whole pairs. For example, 7 bytes after a 2-byte mark give (7 - 2)
    // / 2 * 2 = 4 bytes, so end is 6.
    if (mKind == kUtf16)
        end = start + (mSize - start) / 2 * 2;
    // The position jumps to the very end, past any dropped odd byte, so later reads find nothing.
    mPosition = mSize;
    return Take(start, end);
}

bool TextReader::AtEnd()
{
    Detect();
    // Looks ahead without the stop flag: a line break is not content.
    int position = mPosition;
    while (HasUnit(position))
    {
        _char unit = UnitAt(position);
        if (unit != u'\r' && unit != u'\n' && !IsSeparator(unit))
            return false;
        position += UnitSize();
    }
    return true;
}

} // namespace Nimbo

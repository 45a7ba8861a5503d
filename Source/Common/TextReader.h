// Reads tokens and lines from a small text file held in memory (list and
// configuration files). The text kind is detected on first use: a UTF-16 or
// UTF-8 byte-order mark, else UTF-16 when the second byte is 0 and the first
// is not, else the system code page. The reader never reads outside the
// buffer; an odd trailing byte of UTF-16 text is ignored.
#pragma once

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class ByteBuffer;

class TextReader
{
public:
    enum Kind
    {
        kUndetected = 0,
        kAnsi = 1,
        kUtf16 = 2,
        kUtf8 = 3,
    };

    // Borrows the bytes: they must outlive the reader.
    TextReader(const void* bytes, int size);
    explicit TextReader(const ByteBuffer& buffer);

    int GetKind();
    int ByteOrderMarkLength();

    // Default ",;|\t " (comma, semicolon, bar, tab, blank).
    void SetSeparators(const _char* separators);
    // When set, skipping stops right after the first line feed, so that a
    // blank line reads as an empty line.
    void SetStopAtLineBreak(bool stop);

    // Moves over separators and line breaks (CR, LF).
    void SkipSeparators();
    // Skips separators, then takes units up to the next separator or line
    // break. `found` is false when nothing was left.
    WideString ReadToken(bool* found = _null);
    // Skips separators and line breaks, then takes units up to the next line
    // break.
    WideString ReadLine(bool* found = _null);
    // Everything from the read position to the end.
    WideString ReadRest();
    // True when only separators and line breaks remain.
    bool AtEnd();

    int Position() const
    {
        return mPosition;
    }

private:
    void Detect();
    int UnitSize() const
    {
        return mKind == kUtf16 ? 2 : 1;
    }
    bool HasUnit(int position) const
    {
        return position + UnitSize() <= mSize;
    }
    _char UnitAt(int position) const;
    bool IsSeparator(_char unit) const;
    // Moves over separators and line breaks from `position`, honouring the
    // stop flag; returns the new position.
    int SkipFrom(int position) const;
    WideString Take(int start, int end) const;

    const _byte* mBytes;
    int mSize;
    int mPosition = 0;
    int mKind = kUndetected;
    int mMarkLength = 0;
    bool mStopAtLineBreak = false;
    WideString mSeparators;
};

} // namespace Nimbo

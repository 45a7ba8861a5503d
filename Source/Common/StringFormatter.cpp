/*
 * Formats printf-style conversions into UTF-16 text, and supplies small helpers for file paths,
 * splitting text and splitting command lines. FormatV wraps the caller's buffer in an Output that
 * ends one unit before the capacity, copies the argument list and lets Run walk the format. Run
 * copies literal runs, parses each '%' into a Conversion (flags, width, precision, length), and
 * lets the conversion letter pick PutInteger, PutFloat, the text writers or PutField. Every writer
 * goes through Output, which drops whatever does not fit, so the result is always terminated and
 * cut rather than overflowing. The path helpers find a separator or a dot and return a Piece,
 * which each path function's two overloads copy into a WideString or into a caller buffer.
 */
#include "Common/StringFormatter.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Common/Assert.h"
#include "Common/Memory.h"

namespace Nimbo
{

namespace
{

// ---------------------------------------------------------------------------
// Output with a hard end: everything past capacity - 1 units is dropped.

struct Output
{
    // The next unit to write; Put, PutAscii and Fill never move it past mEnd.
    _char* mNext;
    _char* mEnd; // where the terminator goes

    // Run stops parsing once this holds, so conversions after the cut read no arguments.
    bool IsFull() const
    {
        return mNext >= mEnd;
    }

    void Put(_char unit)
    {
        if (mNext < mEnd)
            *mNext++ = unit;
    }

    void Put(const _char* text, int count)
    {
        // Copies as much as fits; a count of zero or less writes nothing.
        std::ptrdiff_t room = mEnd - mNext;
        if (count > room)
            count = static_cast<int>(room);
        if (count <= 0)
            return;
        std::memcpy(mNext, text, sizeof(_char) * static_cast<std::size_t>(count));
        mNext += count;
    }

    // ASCII bytes widened unit by unit.
    void PutAscii(const char* text, int count)
    {
        std::ptrdiff_t room = mEnd - mNext;
        if (count > room)
            count = static_cast<int>(room);
        for (int i = 0; i < count; ++i)
            mNext[i] = static_cast<_char>(static_cast<unsigned char>(text[i]));
        mNext += count > 0 ? count : 0;
    }

    void Fill(_char unit, int count)
    {
        std::ptrdiff_t room = mEnd - mNext;
        if (count > room)
            count = static_cast<int>(room);
        for (int i = 0; i < count; ++i)
            mNext[i] = unit;
        mNext += count > 0 ? count : 0;
    }
};

// The length modifier only chooses which type ReadSigned, ReadUnsigned or the float case reads
// from the argument list.
enum LengthModifier
{
    kLengthNone,
    kLengthChar,       // hh
    kLengthShort,      // h
    kLengthLong,       // l, w
    kLengthLongLong,   // ll, q, I64
    kLengthInt32,      // I32
    kLengthSize,       // z, I
    kLengthMax,        // j
    kLengthPtrDiff,    // t
    kLengthLongDouble, // L
};

// One parsed conversion; a width of 0 means no width was given.
struct Conversion
{
    bool mLeft = false;
    bool mPlus = false;
    bool mSpace = false;
    bool mZero = false;
    bool mAlternate = false;
    int mWidth = 0;
    int mPrecision = -1; // -1: none given
    LengthModifier mLength = kLengthNone;
    _char mType = 0;
};

// Puts `body` of `count` units justified in the field. `prefix` (sign, "0x")
// comes before any zero padding.
void PutField(Output& out, const Conversion& conversion, const char* prefix, int prefixCount, int zeros,
              const _char* body, int count)
{
    // The padding counts the prefix, zeros and body together. With width 8, prefix "0x", 2 zeros
    // and body "ff", the total is 6, so 2 spaces go before "0x00ff", or after it with '-'.
    int total = prefixCount + zeros + count;
    int padding = conversion.mWidth > total ? conversion.mWidth - total : 0;
    if (!conversion.mLeft)
        out.Fill(u' ', padding);
    out.PutAscii(prefix, prefixCount);
    out.Fill(u'0', zeros);
    out.Put(body, count);
    if (conversion.mLeft)
        out.Fill(u' ', padding);
}

// Two ASCII digits for each value 0 to 99, starting at offset value * 2.
const char kDigitPairs[] = "00010203040506070809"
                           "10111213141516171819"
                           "20212223242526272829"
                           "30313233343536373839"
                           "40414243444546474849"
                           "50515253545556575859"
                           "60616263646566676869"
                           "70717273747576777879"
                           "80818283848586878889"
                           "90919293949596979899";

// Writes the digits of `value` backwards, ending just before `end`; returns
// the first digit.
_char* DecimalDigits(_char* end, _qword value)
{
    // Writes two digits per division. For 1234, the remainder 34 writes '4' then '3' backwards,
    // and 12 then writes '2' and '1', giving "1234".
    while (value >= 100)
    {
        unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--end = static_cast<_char>(kDigitPairs[pair + 1]);
        *--end = static_cast<_char>(kDigitPairs[pair]);
    }
    if (value >= 10)
    {
        unsigned pair = static_cast<unsigned>(value) * 2;
        *--end = static_cast<_char>(kDigitPairs[pair + 1]);
        *--end = static_cast<_char>(kDigitPairs[pair]);
    }
    else
    {
        *--end = static_cast<_char>(u'0' + value);
    }
    return end;
}

void PutInteger(Output& out, const Conversion& conversion, _qword value, bool negative)
{
    // 24 units hold the longest body, the 22 octal digits of a 64-bit value.
    _char digits[24];
    _char* end = digits + 24;
    _char* first = end;

    // A precision of 0 with the value 0 gives no digits, so "%.0d" of 0 prints nothing.
    bool explicitZero = conversion.mPrecision == 0 && value == 0;
    switch (conversion.mType)
    {
    case u'x':
    case u'X': {
        const char* hex = conversion.mType == u'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        if (!explicitZero)
        {
            do
            {
                *--first = static_cast<_char>(hex[value & 15]);
                value >>= 4;
            } while (value != 0);
        }
        break;
    }
    case u'o':
        if (!explicitZero)
        {
            do
            {
                *--first = static_cast<_char>(u'0' + (value & 7));
                value >>= 3;
            } while (value != 0);
        }
        break;
    default:
        if (!explicitZero)
            first = DecimalDigits(end, value);
        break;
    }
    int count = static_cast<int>(end - first);

    char prefix[2] = {0, 0};
    int prefixCount = 0;
    // Only signed conversions take a sign; `value` is already the magnitude.
    if (conversion.mType == u'd' || conversion.mType == u'i')
    {
        if (negative)
            prefix[prefixCount++] = '-';
        else if (conversion.mPlus)
            prefix[prefixCount++] = '+';
        else if (conversion.mSpace)
            prefix[prefixCount++] = ' ';
    }
    else if (conversion.mAlternate && (conversion.mType == u'x' || conversion.mType == u'X') && count > 0 &&
             !(count == 1 && *first == u'0'))
    {
        // '#' adds "0x" or "0X" only when the digits are not a lone zero: "%#x" of 255 gives
        // "0xff", and of 0 gives "0".
        prefix[prefixCount++] = '0';
        prefix[prefixCount++] = static_cast<char>(conversion.mType);
    }

    // The precision is the minimum number of digits, 1 by default.
    int minimum = conversion.mPrecision >= 0 ? conversion.mPrecision : 1;
    if (explicitZero)
        minimum = 0;
    // '#' with 'o' forces a leading zero by raising the minimum one past the digits. "%#o" of 8
    // gives "010", and "%#.0o" of 0 gives "0".
    if (conversion.mType == u'o' && conversion.mAlternate && (count == 0 || *first != u'0') && minimum <= count)
        minimum = count + 1;
    int zeros = minimum > count ? minimum - count : 0;
    // The '0' flag fills to the width only without a precision and without '-', and the zeros go
    // after the prefix: "%06d" of -42 gives "-00042".
    if (conversion.mZero && !conversion.mLeft && conversion.mPrecision < 0)
    {
        int total = prefixCount + zeros + count;
        if (conversion.mWidth > total)
            zeros += conversion.mWidth - total;
    }
    PutField(out, conversion, prefix, prefixCount, zeros, first, count);
}

// A narrow text as UTF-8, with the engine's decoding rules (one unit per one-,
// two- or three-byte sequence; other lead bytes and cut-off sequences are
// dropped). Reads at most `limit` bytes.
template <typename Sink> void DecodeUtf8(const char* text, std::size_t limit, Sink&& sink)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    // The length stops at the first zero byte or at `limit`, so a precision also bounds the bytes
    // read. A sequence that straddles the limit is dropped.
    while (length < limit && bytes[length] != 0)
        ++length;
    for (std::size_t i = 0; i < length;)
    {
        unsigned lead = bytes[i];
        if (lead < 0x80)
        {
            sink(static_cast<_char>(lead));
            i += 1;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            // A sequence cut off at the end stops decoding; nothing can follow it.
            if (i + 2 > length)
                break;
            sink(static_cast<_char>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
            i += 2;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            if (i + 3 > length)
                break;
            sink(static_cast<_char>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
            i += 3;
        }
        else
        {
            // Any other lead byte is skipped one byte at a time.
            i += 1;
        }
    }
}

void PutNarrowText(Output& out, const Conversion& conversion, const char* text)
{
    // A null pointer prints as "(null)".
    if (text == _null)
        text = "(null)";
    // The precision counts bytes, not units: "%.2s" of C3 A9 21 reads two bytes and gives the
    // single unit 0xE9.
    std::size_t limit = conversion.mPrecision >= 0 ? static_cast<std::size_t>(conversion.mPrecision) : SIZE_MAX;
    // Without a width, one pass writes straight to the output. With a width, the text is decoded
    // twice, the first time only to count units for the padding.
    if (conversion.mWidth == 0)
    {
        DecodeUtf8(text, limit, [&](_char unit) { out.Put(unit); });
        return;
    }
    int count = 0;
    DecodeUtf8(text, limit, [&](_char) { ++count; });
    int padding = conversion.mWidth > count ? conversion.mWidth - count : 0;
    if (!conversion.mLeft)
        out.Fill(u' ', padding);
    DecodeUtf8(text, limit, [&](_char unit) { out.Put(unit); });
    if (conversion.mLeft)
        out.Fill(u' ', padding);
}

void PutWideText(Output& out, const Conversion& conversion, const _char* text)
{
    if (text == _null)
        text = u"(null)";
    int count = 0;
    // The precision caps the units, so the text needs no terminator within that count.
    if (conversion.mPrecision >= 0)
    {
        while (count < conversion.mPrecision && text[count] != 0)
            ++count;
    }
    else
    {
        while (text[count] != 0)
            ++count;
    }
    PutField(out, conversion, "", 0, 0, text, count);
}

// The whole field through the C library: for the rare float forms that the
// fast path does not cover ('#', hexadecimal floats, huge precisions).
void PutFloatThroughLibrary(Output& out, const Conversion& conversion, double value)
{
    char format[16];
    int f = 0;
    format[f++] = '%';
    if (conversion.mLeft)
        format[f++] = '-';
    if (conversion.mPlus)
        format[f++] = '+';
    if (conversion.mSpace)
        format[f++] = ' ';
    if (conversion.mZero)
        format[f++] = '0';
    if (conversion.mAlternate)
        format[f++] = '#';
    // Width and precision go in as '*' arguments; the C library takes a precision of -1 as none
    // given.
    format[f++] = '*';
    format[f++] = '.';
    format[f++] = '*';
    // No length modifier is added, because the value is always passed as a double.
    format[f++] = static_cast<char>(conversion.mType);
    format[f] = 0;

    char small[512];
    int needed = std::snprintf(small, sizeof small, format, conversion.mWidth, conversion.mPrecision, value);
    if (needed < 0)
        return;
    // What does not fit the output is cut anyway: only a field that is both
    // longer than the stack buffer and wanted in full needs the heap.
    std::ptrdiff_t room = out.mEnd - out.mNext;
    // The stack result is used when it fit, or when the output has less room than the stack buffer
    // so only a cut copy could be kept anyway. For example, needed 600 with room 100 keeps 511
    // bytes, and PutAscii cuts those to 100.
    if (static_cast<std::size_t>(needed) < sizeof small || room < static_cast<std::ptrdiff_t>(sizeof small))
    {
        int kept = needed < static_cast<int>(sizeof small) ? needed : static_cast<int>(sizeof small) - 1;
        out.PutAscii(small, kept);
        return;
    }
    // Otherwise the field is formatted again into an exact heap buffer; if that allocation fails,
    // nothing is written.
    auto* large = static_cast<char*>(HeapAllocate(static_cast<std::size_t>(needed) + 1));
    if (large == _null)
        return;
    std::snprintf(large, static_cast<std::size_t>(needed) + 1, format, conversion.mWidth, conversion.mPrecision, value);
    out.PutAscii(large, needed);
    HeapRelease(large);
}

void PutFloat(Output& out, const Conversion& conversion, double value)
{
    _char type = conversion.mType;
    bool upper = type == u'F' || type == u'E' || type == u'G' || type == u'A';
    // '#' and the hexadecimal forms go to the C library.
    if (conversion.mAlternate || type == u'a' || type == u'A')
    {
        PutFloatThroughLibrary(out, conversion, value);
        return;
    }

    // The sign comes from signbit, so -0.0 prints as "-0.000000".
    bool negative = std::signbit(value);
    double magnitude = std::fabs(value);
    char digits[400];
    int count = 0;
    bool finite = std::isfinite(magnitude);
    if (!finite)
    {
        // Infinity and NaN print as three letters, and zero padding is never applied to them; they
        // get spaces instead.
        const char* text = std::isnan(magnitude) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        std::memcpy(digits, text, 3);
        count = 3;
    }
    else
    {
        int precision = conversion.mPrecision >= 0 ? conversion.mPrecision : 6;
        // With a precision, to_chars formats as printf does for %f, %e or %g, so 'g' and 'G' keep
        // %g's rules.
        std::chars_format form = (type == u'f' || type == u'F')   ? std::chars_format::fixed
                                 : (type == u'e' || type == u'E') ? std::chars_format::scientific
                                                                  : std::chars_format::general;
        std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, magnitude, form, precision);
        // A result that does not fit the 400-byte buffer, such as "%.500f" of a large value, falls
        // back to the C library.
        if (result.ec != std::errc())
        {
            PutFloatThroughLibrary(out, conversion, value);
            return;
        }
        count = static_cast<int>(result.ptr - digits);
        // The upper-case forms only need 'e' turned into 'E'; "INF" and "NAN" were already chosen
        // above.
        if (upper)
        {
            for (int i = 0; i < count; ++i)
            {
                if (digits[i] == 'e')
                    digits[i] = 'E';
            }
        }
    }

    const char* prefix = negative ? "-" : conversion.mPlus ? "+" : conversion.mSpace ? " " : "";
    int prefixCount = prefix[0] != 0 ? 1 : 0;

    int total = prefixCount + count;
    int padding = conversion.mWidth > total ? conversion.mWidth - total : 0;
    // The '0' flag puts zeros between the sign and the digits: "%08.2f" of -1.5 gives "-0001.50".
    bool zeroPad = conversion.mZero && !conversion.mLeft && finite;
    if (!conversion.mLeft && !zeroPad)
        out.Fill(u' ', padding);
    out.PutAscii(prefix, prefixCount);
    if (zeroPad)
        out.Fill(u'0', padding);
    out.PutAscii(digits, count);
    if (conversion.mLeft)
        out.Fill(u' ', padding);
}

bool IsDigit(_char unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Digits after the value reaches 100000000 are consumed but not added, so the value never passes
// 999999999 and never overflows an int.
int ReadNumber(const _char*& format)
{
    int value = 0;
    while (IsDigit(*format))
    {
        if (value < 100000000)
            value = value * 10 + (*format - u'0');
        ++format;
    }
    return value;
}

// Types narrower than int arrive promoted to int and are cut back to their width, so "%hhd" of 300
// gives 44.
long long ReadSigned(va_list* arguments, LengthModifier length)
{
    switch (length)
    {
    case kLengthChar:
        return static_cast<signed char>(va_arg(*arguments, int));
    case kLengthShort:
        return static_cast<short>(va_arg(*arguments, int));
    case kLengthLong:
        return va_arg(*arguments, long);
    case kLengthLongLong:
        return va_arg(*arguments, long long);
    case kLengthInt32:
        return static_cast<std::int32_t>(va_arg(*arguments, int));
    case kLengthSize:
    case kLengthPtrDiff:
        return va_arg(*arguments, std::ptrdiff_t);
    case kLengthMax:
        return va_arg(*arguments, std::intmax_t);
    default:
        return va_arg(*arguments, int);
    }
}

// Narrow unsigned types are cut the same way, so "%hhu" of -1 gives 255.
unsigned long long ReadUnsigned(va_list* arguments, LengthModifier length)
{
    switch (length)
    {
    case kLengthChar:
        return static_cast<unsigned char>(va_arg(*arguments, unsigned int));
    case kLengthShort:
        return static_cast<unsigned short>(va_arg(*arguments, unsigned int));
    case kLengthLong:
        return va_arg(*arguments, unsigned long);
    case kLengthLongLong:
        return va_arg(*arguments, unsigned long long);
    case kLengthInt32:
        return static_cast<std::uint32_t>(va_arg(*arguments, unsigned int));
    case kLengthSize:
    case kLengthPtrDiff:
        return va_arg(*arguments, std::size_t);
    case kLengthMax:
        return va_arg(*arguments, std::uintmax_t);
    default:
        return va_arg(*arguments, unsigned int);
    }
}

void Run(Output& out, const _char* format, va_list* arguments)
{
    const _char* f = format;
    // Stops once the output is full, so later conversions and their arguments are left unread.
    while (*f != 0 && !out.IsFull())
    {
        const _char* run = f;
        while (*f != 0 && *f != u'%')
            ++f;
        out.Put(run, static_cast<int>(f - run));
        if (*f == 0)
            break;

        // `start` keeps the '%', so an unknown conversion can be echoed whole.
        const _char* start = f++;
        Conversion conversion;
        for (;; ++f)
        {
            if (*f == u'-')
                conversion.mLeft = true;
            else if (*f == u'+')
                conversion.mPlus = true;
            else if (*f == u' ')
                conversion.mSpace = true;
            else if (*f == u'0')
                conversion.mZero = true;
            else if (*f == u'#')
                conversion.mAlternate = true;
            else
                break;
        }
        // A '*' width reads an int. A negative width means left-justify with its magnitude, and
        // INT_MIN, which has no positive int, becomes 0.
        if (*f == u'*')
        {
            int width = va_arg(*arguments, int);
            if (width < 0)
            {
                conversion.mLeft = true;
                width = width == INT_MIN ? 0 : -width;
            }
            conversion.mWidth = width;
            ++f;
        }
        else
        {
            conversion.mWidth = ReadNumber(f);
        }
        if (*f == u'.')
        {
            ++f;
            if (*f == u'*')
            {
                int precision = va_arg(*arguments, int);
                // A negative '*' precision counts as none given.
                conversion.mPrecision = precision < 0 ? -1 : precision;
                ++f;
            }
            else
            {
                conversion.mPrecision = ReadNumber(f);
            }
        }

        // Length modifiers. 'w' reads as l, so "%ws" is wide text; a lone 'I' is size-sized, while
        // I64 and I32 pick fixed widths.
        switch (*f)
        {
        case u'h':
            ++f;
            conversion.mLength = kLengthShort;
            if (*f == u'h')
            {
                ++f;
                conversion.mLength = kLengthChar;
            }
            break;
        case u'l':
            ++f;
            conversion.mLength = kLengthLong;
            if (*f == u'l')
            {
                ++f;
                conversion.mLength = kLengthLongLong;
            }
            break;
        case u'w':
            ++f;
            conversion.mLength = kLengthLong;
            break;
        case u'q':
            ++f;
            conversion.mLength = kLengthLongLong;
            break;
        case u'L':
            ++f;
            conversion.mLength = kLengthLongDouble;
            break;
        case u'z':
            ++f;
            conversion.mLength = kLengthSize;
            break;
        case u'j':
            ++f;
            conversion.mLength = kLengthMax;
            break;
        case u't':
            ++f;
            conversion.mLength = kLengthPtrDiff;
            break;
        case u'I':
            ++f;
            if (f[0] == u'6' && f[1] == u'4')
            {
                f += 2;
                conversion.mLength = kLengthLongLong;
            }
            else if (f[0] == u'3' && f[1] == u'2')
            {
                f += 2;
                conversion.mLength = kLengthInt32;
            }
            else
            {
                conversion.mLength = kLengthSize;
            }
            break;
        default:
            break;
        }

        conversion.mType = *f;
        if (*f == 0)
            break; // a lone '%' at the end prints nothing
        ++f;

        switch (conversion.mType)
        {
        case u'd':
        case u'i': {
            long long value = ReadSigned(arguments, conversion.mLength);
            bool negative = value < 0;
            // Negating in unsigned arithmetic keeps the magnitude of LLONG_MIN, 2^63, exact.
            _qword magnitude = negative ? 0 - static_cast<_qword>(value) : static_cast<_qword>(value);
            PutInteger(out, conversion, magnitude, negative);
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            PutInteger(out, conversion, ReadUnsigned(arguments, conversion.mLength), false);
            break;
        case u'c':
        case u'C': {
            // A character arrives promoted to int and is cut to one UTF-16 unit.
            _char unit = static_cast<_char>(va_arg(*arguments, int));
            PutField(out, conversion, "", 0, 0, &unit, 1);
            break;
        }
        case u's':
            // "%s" is narrow UTF-8 text unless l or w marks it wide; "%S" is always wide.
            if (conversion.mLength == kLengthLong)
                PutWideText(out, conversion, va_arg(*arguments, const _char*));
            else
                PutNarrowText(out, conversion, va_arg(*arguments, const char*));
            break;
        case u'S':
            PutWideText(out, conversion, va_arg(*arguments, const _char*));
            break;
        case u'p': {
            // "%p" prints the address in upper-case hex with 2 * sizeof(void*) digits, 16 on a
            // 64-bit build. The sign, zero and '#' flags are cleared, but the width still applies.
            Conversion pointer = conversion;
            pointer.mType = u'X';
            pointer.mPrecision = static_cast<int>(2 * sizeof(void*));
            pointer.mPlus = pointer.mSpace = pointer.mZero = pointer.mAlternate = false;
            auto value = reinterpret_cast<std::uintptr_t>(va_arg(*arguments, void*));
            PutInteger(out, pointer, static_cast<_qword>(value), false);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            // L reads a long double and narrows it to double; every other length reads a double.
            double value = conversion.mLength == kLengthLongDouble
                               ? static_cast<double>(va_arg(*arguments, long double))
                               : va_arg(*arguments, double);
            PutFloat(out, conversion, value);
            break;
        }
        case u'n':
            // Writing through an argument is never wanted from a format.
            (void)va_arg(*arguments, void*);
            break;
        case u'%':
            // "%%" takes no argument and ignores any flags or width parsed before it.
            out.Put(u'%');
            break;
        default:
            // Unknown conversion: shown as written.
            out.Put(start, static_cast<int>(f - start));
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Path helpers

int LastIndex(const _char* text, int length, _char unit)
{
    for (int i = length - 1; i >= 0; --i)
    {
        if (text[i] == unit)
            return i;
    }
    return -1;
}

int FirstIndex(const _char* text, int length, _char unit)
{
    for (int i = 0; i < length; ++i)
    {
        if (text[i] == unit)
            return i;
    }
    return -1;
}

// Index of the folder separator: "\\" if any, else "/", else ":".
int FolderSeparator(const _char* path, int length, bool fromEnd)
{
    // Priority goes by the kind of separator, not by position: searching "a\b/c" from the end
    // returns 1, the backslash, even though the slash comes later.
    for (_char separator : {u'\\', u'/', u':'})
    {
        int index = fromEnd ? LastIndex(path, length, separator) : FirstIndex(path, length, separator);
        if (index >= 0)
            return index;
    }
    return -1;
}

struct Piece
{
    const _char* mText;
    int mLength;
};

Piece FileNamePiece(const _char* path, bool keepFolder, bool keepExtension)
{
    int length = WideString::TextLength(path);
    int nameStart = FolderSeparator(path, length, true) + 1;
    int end = length;
    if (!keepExtension)
    {
        // Only a dot after the last separator counts as an extension, so "dir.x\file" keeps its
        // whole name.
        int dot = LastIndex(path, length, u'.');
        if (dot >= nameStart)
            end = dot;
    }
    // keepFolder keeps everything before the name: "c:\a\b.txt" with keepFolder and no extension
    // gives "c:\a\b".
    int start = keepFolder ? 0 : nameStart;
    return {path ? path + start : u"", end - start};
}

// The text before the first or last separator, without the separator; "" when there is none.
// "a\b\c" gives "a\b" from the end and "a" from the start.
Piece DirectoryPiece(const _char* path, bool fromEnd)
{
    int length = WideString::TextLength(path);
    int separator = FolderSeparator(path, length, fromEnd);
    if (separator < 0)
        return {u"", 0};
    return {path, separator};
}

// The text after the last dot, without the dot, or "" when there is none: "a.tar.gz" gives "gz".
Piece ExtensionPiece(const _char* path)
{
    int length = WideString::TextLength(path);
    int dot = LastIndex(path, length, u'.');
    if (dot < 0)
        return {u"", 0};
    return {path + dot + 1, length - dot - 1};
}

// Everything before the last dot, or the whole path when there is none.
Piece WithoutExtensionPiece(const _char* path)
{
    int length = WideString::TextLength(path);
    int dot = LastIndex(path, length, u'.');
    return {path ? path : u"", dot < 0 ? length : dot};
}

// Copies up to capacity - 1 units, adds a terminator and returns the units copied, or 0 when there
// is no buffer or no room.
int CopyPiece(Piece piece, _char* buffer, int capacity)
{
    if (buffer == _null || capacity <= 0)
        return 0;
    int count = piece.mLength < capacity - 1 ? piece.mLength : capacity - 1;
    std::memcpy(buffer, piece.mText, sizeof(_char) * static_cast<std::size_t>(count));
    buffer[count] = 0;
    return count;
}

// A linear search of a terminated set; a null set matches nothing.
bool InSet(_char unit, const _char* set)
{
    if (set == _null)
        return false;
    for (; *set != 0; ++set)
    {
        if (*set == unit)
            return true;
    }
    return false;
}

} // namespace

int StringFormatter::Format(_char* buffer, int capacity, const _char* format, ...)
{
    // Checks the same preconditions as FormatV before starting the argument list. On failure, a
    // usable buffer is emptied and 0 is returned.
    if (!NIMBO_ASSERT_TEXT(buffer != _null && capacity > 0 && format != _null,
                           u"buffer != _null && length != 0 && format != _null"))
    {
        if (buffer != _null && capacity > 0)
            buffer[0] = 0;
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    int written = FormatV(buffer, capacity, format, arguments);
    va_end(arguments);
    return written;
}

int StringFormatter::FormatV(_char* buffer, int capacity, const _char* format, va_list arguments)
{
    // A va_list cannot be compared with null portably; the other three are.
    if (!NIMBO_ASSERT_TEXT(buffer != _null && capacity > 0 && format != _null,
                           u"buffer != _null && length != 0 && format != _null && arguments != _null"))
    {
        if (buffer != _null && capacity > 0)
            buffer[0] = 0;
        return 0;
    }
    // Putting mEnd at capacity - 1 reserves the terminator slot, so a capacity of 1 gives an empty
    // string.
    Output out{buffer, buffer + capacity - 1};
    va_list copy;
    // Run advances a copy, so the caller's va_list is left for the caller to end.
    va_copy(copy, arguments);
    Run(out, format, &copy);
    va_end(copy);
    *out.mNext = 0;
    // Returns the units written, not counting the terminator.
    return static_cast<int>(out.mNext - buffer);
}

WideString StringFormatter::FormatString(const _char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WideString result = FormatStringV(format, arguments);
    va_end(arguments);
    return result;
}

WideString StringFormatter::FormatStringV(const _char* format, va_list arguments)
{
    if (!NIMBO_ASSERT(format != _null))
        return WideString();
    // Formats into an 8192-unit stack buffer, so the result holds at most 8191 units and longer
    // output is cut.
    _char buffer[8192];
    int written = FormatV(buffer, 8192, format, arguments);
    return WideString(buffer, written);
}

WideString StringFormatter::GetFileName(const _char* path, bool keepFolder, bool keepExtension)
{
    Piece piece = FileNamePiece(path, keepFolder, keepExtension);
    return WideString(piece.mText, piece.mLength);
}

WideString StringFormatter::GetDirectory(const _char* path, bool fromEnd)
{
    Piece piece = DirectoryPiece(path, fromEnd);
    return WideString(piece.mText, piece.mLength);
}

WideString StringFormatter::GetExtension(const _char* path)
{
    Piece piece = ExtensionPiece(path);
    return WideString(piece.mText, piece.mLength);
}

WideString StringFormatter::RemoveExtension(const _char* path)
{
    Piece piece = WithoutExtensionPiece(path);
    return WideString(piece.mText, piece.mLength);
}

int StringFormatter::GetFileName(const _char* path, bool keepFolder, bool keepExtension, _char* buffer, int capacity)
{
    return CopyPiece(FileNamePiece(path, keepFolder, keepExtension), buffer, capacity);
}

int StringFormatter::GetDirectory(const _char* path, bool fromEnd, _char* buffer, int capacity)
{
    return CopyPiece(DirectoryPiece(path, fromEnd), buffer, capacity);
}

int StringFormatter::GetExtension(const _char* path, _char* buffer, int capacity)
{
    return CopyPiece(ExtensionPiece(path), buffer, capacity);
}

int StringFormatter::RemoveExtension(const _char* path, _char* buffer, int capacity)
{
    return CopyPiece(WithoutExtensionPiece(path), buffer, capacity);
}

bool StringFormatter::IsAbsolutePath(const _char* path)
{
    // Absolute means a "\\" network prefix or a drive letter followed by ':'; "\x" and "/x" are
    // not.
    if (path == _null || path[0] == 0)
        return false;
    if (path[0] == u'\\' && path[1] == u'\\')
        return true;
    bool letter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    return letter && path[1] == u':';
}

void StringFormatter::NormalizePath(WideString& path)
{
    // Slashes become backslashes first, so the trim and the ".\" test also see paths written with
    // '/'.
    path.ReplaceChar(u'/', u'\\');
    path.TrimRightChar(u'\\');
    if (path.StartsWith(u".\\"))
        path.Remove(0, 2);
}

void StringFormatter::CanonicalPath(WideString& path)
{
    // An http address is flattened into one name: the scheme is removed and every '\', '/' and ':'
    // becomes '#'.
    static const _char kHttp[] = u"http://";
    if (path.StartsWith(kHttp))
    {
        path.Remove(0, 7);
        path.ReplaceChar(u'\\', u'#');
        path.ReplaceChar(u'/', u'#');
        path.ReplaceChar(u':', u'#');
        return;
    }
    path.ReplaceChar(u'/', u'\\');
    int length = path.Length();
    // A relative path that starts with '.' is left as it is.
    if (length == 0 || path[0] == u'.')
        return;

    // Removed units are marked with 0 (a path holds no zero) and squeezed out
    // at the end; the backward walks skip marked units, so "a\b\c\..\..\d"
    // loses both components.
    _char* text = const_cast<_char*>(path.Text());
    auto previous = [&](int index) {
        while (index >= 0 && text[index] == 0)
            --index;
        return index;
    };
    bool marked = false;
    // At each backslash, the walk looks at the units before it, skipping any already marked.
    for (int i = 0; i < length; ++i)
    {
        if (text[i] != u'\\')
            continue;
        int last = previous(i - 1);
        if (last < 0 || text[last] != u'.')
            continue;
        int beforeLast = previous(last - 1);
        if (beforeLast >= 0 && text[beforeLast] == u'.')
        {
            // "..\": only a whole ".." component with a component before it.
            int separator = previous(beforeLast - 1);
            // Nothing happens when ".." is the first component. Otherwise `start` walks back over
            // the component before it, so "a\b\..\c" marks "b\..\" and becomes "a\c".
            if (separator < 0 || text[separator] != u'\\' || previous(separator - 1) < 0)
                continue;
            int start = separator;
            for (int k = previous(start - 1); k >= 0 && text[k] != u'\\'; k = previous(k - 1))
                start = k;
            for (int k = start; k <= i; ++k)
                text[k] = 0;
            marked = true;
        }
        else if (beforeLast < 0 || text[beforeLast] == u'\\')
        {
            // ".\"
            text[last] = 0;
            // Marks the '.' and its backslash, so "a\.\b" becomes "a\b". A name ending in a dot,
            // as in "x.\", does not match, because the unit before the dot is not a separator.
            text[i] = 0;
            marked = true;
        }
    }
    if (!marked)
        return;
    // Squeezes the marked units out in one pass, then cuts the string's length to match.
    int out = 0;
    for (int i = 0; i < length; ++i)
    {
        if (text[i] != 0)
            text[out++] = text[i];
    }
    text[out] = 0;
    path.Remove(out, -1);
}

// A quick test that lets CombinePath skip joining, lowercasing and canonicalizing. It rejects http
// addresses, any 'A' to 'Z' or '/', and any '.' directly before a backslash unless the name starts
// with '.'. When it accepts, it reports the name's length.
bool StringFormatter::IsCanonicalPath(const _char* name, int* length)
{
    if (name == _null)
        return false;
    static const _char kHttp[] = u"http://";
    int matched = 0;
    while (kHttp[matched] != 0 && name[matched] == kHttp[matched])
        ++matched;
    if (kHttp[matched] == 0)
        return false;
    // A name that starts with "." is left as it is once "/" is replaced.
    const bool dotFirst = name[0] == u'.';
    int i = 0;
    for (; name[i] != 0; ++i)
    {
        const _char unit = name[i];
        if ((unit >= u'A' && unit <= u'Z') || unit == u'/')
            return false;
        if (unit == u'\\' && i > 0 && name[i - 1] == u'.' && !dotFirst)
            return false;
    }
    if (length)
        *length = i;
    return true;
}

WideString StringFormatter::CombinePath(const _char* folder, const _char* name)
{
    WideString result;
    int folderLength = WideString::TextLength(folder);
    bool dotFolder = folderLength == 1 && folder[0] == u'.';
    int canonicalLength = 0;
    // With no folder or the folder ".", a name that passes IsCanonicalPath is returned exactly as
    // given.
    if ((folderLength == 0 || dotFolder) && IsCanonicalPath(name, &canonicalLength))
    {
        result.Assign(name, canonicalLength);
        return result;
    }
    // An absolute name, or a missing or "." folder, ignores the folder.
    if (!IsAbsolutePath(name) && folderLength > 0 && !dotFolder)
    {
        int nameLength = WideString::TextLength(name);
        _char joined[1024];
        // Joins in a 1024-unit stack buffer when the result fits, otherwise appends to the
        // WideString.
        if (folderLength + 1 + nameLength < 1024)
        {
            std::memcpy(joined, folder, sizeof(_char) * static_cast<std::size_t>(folderLength));
            joined[folderLength] = u'\\';
            std::memcpy(joined + folderLength + 1, name ? name : u"",
                        sizeof(_char) * static_cast<std::size_t>(nameLength));
            result.Assign(joined, folderLength + 1 + nameLength);
        }
        else
        {
            result.Assign(folder, folderLength);
            result.AppendChar(u'\\');
            result.Append(name);
        }
    }
    else
    {
        result.Assign(name);
    }
    // Every combined path is lowercased, then its "." and ".." components are resolved.
    result.ToLower();
    CanonicalPath(result);
    return result;
}

Array<WideString> StringFormatter::Split(const _char* text, const _char* division, const _char* trimSet)
{
    Array<WideString> pieces;
    NIMBO_ASSERT_TEXT(division != _null && division[0] != 0, u"division != L\"\"");
    int length = WideString::TextLength(text);
    int start = 0;
    for (int i = 0; i < length; ++i)
    {
        // Any single unit of `division` separates, so two separators in a row give an empty piece.
        if (!InSet(text[i], division))
            continue;
        WideString piece(text + start, i - start);
        piece.Trim(trimSet);
        pieces.Add(std::move(piece));
        start = i + 1;
    }
    // Empty text, or text ending in a separator, adds one empty last piece. Otherwise the tail is
    // added only if it is not empty after trimming, so "a,b," gives "a", "b" and "".
    if (length == 0 || InSet(text[length - 1], division))
    {
        pieces.Add(WideString());
    }
    else
    {
        WideString piece(text + start, length - start);
        piece.Trim(trimSet);
        if (!piece.IsEmpty())
            pieces.Add(std::move(piece));
    }
    return pieces;
}

Array<WideString> StringFormatter::SplitCommandLine(const _char* text)
{
    Array<WideString> tokens;
    if (text == _null)
        return tokens;
    WideString token;
    bool quoted = false;
    for (const _char* p = text;; ++p)
    {
        _char unit = *p;
        bool end = unit == 0;
        // Spaces and tabs end a token only outside quotes. Quote marks toggle that state and are
        // not kept, so `a "b c"d` gives "a" and "b cd", and an empty pair of quotes adds nothing.
        if (end || (!quoted && (unit == u' ' || unit == u'\t')))
        {
            if (!token.IsEmpty())
                tokens.Add(std::move(token));
            // Reassigned after the move, so the next token starts empty.
            token = WideString();
            if (end)
                break;
        }
        else if (unit == u'"')
        {
            quoted = !quoted;
        }
        else
        {
            token.AppendChar(unit);
        }
    }
    return tokens;
}

} // namespace Nimbo

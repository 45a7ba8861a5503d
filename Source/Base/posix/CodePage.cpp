// The code page here is UTF-8: full UTF-8 with surrogate pairs joined, and
// U+FFFD for what cannot be converted, as the Windows UTF-8 code page does.
#include "Base/CodePage.h"

namespace Nimbo
{

namespace
{

// Writes the bytes of one code point when `out` is given; returns their count.
int EncodePoint(unsigned point, unsigned char* out)
{
    if (point < 0x80)
    {
        if (out)
            out[0] = static_cast<unsigned char>(point);
        return 1;
    }
    if (point < 0x800)
    {
        if (out)
        {
            // Two bytes carry 11 bits: U+00E9 gives 0xC3 0xA9.
            out[0] = static_cast<unsigned char>(0xC0 | (point >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (point & 0x3F));
        }
        return 2;
    }
    if (point < 0x10000)
    {
        if (out)
        {
            out[0] = static_cast<unsigned char>(0xE0 | (point >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (point & 0x3F));
        }
        return 3;
    }
    // Four bytes cover points from 0x10000; callers pass at most 0x10FFFF, the largest a joined
    // surrogate pair or DecodePoint yields.
    if (out)
    {
        out[0] = static_cast<unsigned char>(0xF0 | (point >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    }
    return 4;
}

// Next code point of well-formed UTF-8, or U+FFFD for one bad byte.
unsigned DecodePoint(const unsigned char* bytes, int count, int* position)
{
    int i = *position;
    unsigned lead = bytes[i];
    // The lead byte sets the sequence length; a continuation byte (10xxxxxx) or a byte from 0xF8
    // up gives 0 and becomes one U+FFFD.
    int length = lead < 0x80             ? 1
                 : (lead & 0xE0) == 0xC0 ? 2
                 : (lead & 0xF0) == 0xE0 ? 3
                 : (lead & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (length == 1)
    {
        *position = i + 1;
        return lead;
    }
    // A sequence running past `count` gives U+FFFD and moves on one byte, so the bytes after the
    // lead are decoded in their own right.
    if (length == 0 || i + length > count)
    {
        *position = i + 1;
        return 0xFFFD;
    }
    // 0x7F >> length keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four.
    unsigned point = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
    {
        unsigned next = bytes[i + k];
        if ((next & 0xC0) != 0x80)
        {
            *position = i + 1;
            return 0xFFFD;
        }
        point = (point << 6) | (next & 0x3F);
    }
    static const unsigned kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), points past U+10FFFF and
    // encoded surrogates, each as U+FFFD plus one byte.
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    {
        *position = i + 1;
        return 0xFFFD;
    }
    *position = i + length;
    return point;
}

} // namespace

int SystemWideToAnsi(const _char* source, int count, char* destination, int capacity)
{
    auto* out = reinterpret_cast<unsigned char*>(destination);
    int written = 0;
    for (int i = 0; i < count; ++i)
    {
        unsigned point = source[i];
        // A high surrogate followed by a low one joins into one point: 0xD83D 0xDE00 gives
        // 0x1F600, and the second unit is skipped.
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF)
        {
            point = 0x10000 + ((point - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
            ++i;
        }
        else if (point >= 0xD800 && point <= 0xDFFF)
        {
            // A lone surrogate becomes U+FFFD, three bytes.
            point = 0xFFFD;
        }
        // The size comes first, so capacity is checked before anything is written; with a null
        // destination only sizes are summed.
        int bytes = EncodePoint(point, _null);
        if (out != _null)
        {
            if (written + bytes > capacity)
                return 0;
            EncodePoint(point, out + written);
        }
        written += bytes;
    }
    return written;
}

int SystemAnsiToWide(const char* source, int count, _char* destination, int capacity)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    int written = 0;
    // DecodePoint advances position by at least one byte each call, so the loop always ends.
    for (int position = 0; position < count;)
    {
        unsigned point = DecodePoint(bytes, count, &position);
        // Points from U+10000 become a surrogate pair: 0x1F600 gives 0xD83D 0xDE00.
        int units = point >= 0x10000 ? 2 : 1;
        if (destination != _null)
        {
            if (written + units > capacity)
                return 0;
            if (units == 2)
            {
                destination[written] = static_cast<_char>(0xD800 + ((point - 0x10000) >> 10));
                destination[written + 1] = static_cast<_char>(0xDC00 + ((point - 0x10000) & 0x3FF));
            }
            else
            {
                destination[written] = static_cast<_char>(point);
            }
        }
        written += units;
    }
    return written;
}

} // namespace Nimbo

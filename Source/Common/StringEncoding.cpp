/*
 * Converts text between UTF-16 units and UTF-8 bytes, and between UTF-16 and the system code page.
 * The UTF-8 paths share the per-unit helpers NextUtf8Unit, EncodeUtf8Unit and Utf8Bytes, so the
 * buffer converters and the whole-value functions give the same units and bytes for the same
 * input. Each buffer converter first resets the optional outputs through SetResults. When no
 * destination is given, it measures the result in a dry pass and allocates exactly that much plus
 * a terminator before the real pass. The code page pair hands measuring and converting to the
 * system converter through one template.
 */
#include "Common/StringEncoding.h"

#include <cstring>

#include "Base/CodePage.h"
#include "Common/Assert.h"
#include "Common/Memory.h"
#include "Common/WideString.h"

namespace Nimbo
{

namespace
{

// The byte count of one unit as EncodeUtf8Unit writes it. A surrogate half is at least 0xD800, so
// each half counts 3. For example, 0x41 gives 1, 0xE9 gives 2 and 0x20AC gives 3.
inline int Utf8Bytes(_char unit)
{
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

int NarrowLength(const char* text)
{
    return static_cast<int>(std::strlen(text));
}

// Either out pointer may be null. Each converter calls this at entry with zero and false, so the
// outputs are defined even on the assertion path, and calls it again with the final values.
void SetResults(int* outLength, int length, bool* outTruncated, bool truncated)
{
    if (outLength != _null)
        *outLength = length;
    if (outTruncated != _null)
        *outTruncated = truncated;
}

// Decodes the next unit at `*position`; false when the bytes there give no
// unit (dropped lead byte: the scan has moved one byte, or a cut-off
// sequence: the scan is at the end).
inline bool NextUtf8Unit(const unsigned char* bytes, std::size_t length, std::size_t* position, _char* unit)
{
    std::size_t i = *position;
    unsigned lead = bytes[i];
    if (lead < 0x80)
    {
        *unit = static_cast<_char>(lead);
        *position = i + 1;
        return true;
    }
    // A lead byte of the form 110xxxxx takes one more byte, whose top bits are not checked. For
    // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0)
    {
        // A cut-off sequence moves the position to the end, so the caller's loop stops instead of
        // reading past `length`.
        if (i + 2 > length)
        {
            *position = length;
            return false;
        }
        *unit = static_cast<_char>(((lead & 0x1F) << 6) | (bytes[i + 1] & 0x3F));
        *position = i + 2;
        return true;
    }
    // A lead byte of the form 1110xxxx takes two more bytes. For example, E2 82 AC gives 0x2000 |
    // 0x80 | 0x2C = 0x20AC.
    if ((lead & 0xF0) == 0xE0)
    {
        if (i + 3 > length)
        {
            *position = length;
            return false;
        }
        *unit = static_cast<_char>(((lead & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F));
        *position = i + 3;
        return true;
    }
    *position = i + 1;
    return false;
}

} // namespace

namespace
{
// The bytes of one unit, by the rule of WideToUtf8; returns their count.
inline int EncodeUtf8Unit(unsigned unit, unsigned char* out)
{
    // Uses the same thresholds as Utf8Bytes, so the size counted in a dry pass matches the bytes
    // written here.
    if (unit < 0x80)
    {
        out[0] = static_cast<unsigned char>(unit);
        return 1;
    }
    if (unit < 0x800)
    {
        out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 3;
}
} // namespace

char* StringEncoding::WideToUtf8(char* destination, int capacity, const _char* source, int count, int* outLength,
                                 bool* outTruncated)
{
    SetResults(outLength, 0, outTruncated, false);
    if (!NIMBO_ASSERT_TEXT(source != _null, u"str != _null"))
    {
        if (destination != _null && capacity > 0)
            destination[0] = 0;
        return destination;
    }
    // Any negative count means the source is measured up to its terminator.
    int units = count < 0 ? WideString::TextLength(source) : count;

    // With no destination, the exact encoded size is summed, anything over kMaxAllocation is
    // refused, and that size plus a terminator byte is allocated. The capacity then fits every
    // unit, so nothing is truncated.
    if (destination == _null)
    {
        std::size_t needed = 0;
        for (int i = 0; i < units; ++i)
            needed += static_cast<std::size_t>(Utf8Bytes(source[i]));
        if (needed + 1 > kMaxAllocation)
            return _null;
        destination = static_cast<char*>(HeapAllocate(needed + 1));
        if (destination == _null)
            return _null;
        capacity = static_cast<int>(needed + 1);
    }

    auto* out = reinterpret_cast<unsigned char*>(destination);
    int written = 0;
    bool truncated = false;
    for (int i = 0; i < units; ++i)
    {
        unsigned unit = source[i];
        int bytes = Utf8Bytes(static_cast<_char>(unit));
        // The `>=` keeps one byte for the terminator and never splits a unit. With capacity 4 and
        // the units 'a' then 0x20AC, 'a' fits (0 + 1 < 4), but the euro needs 1 + 3 = 4, which is
        // not below 4, so the output stops after one byte.
        if (written + bytes >= capacity)
        {
            truncated = true;
            break;
        }
        written += EncodeUtf8Unit(unit, out + written);
    }
    // A capacity of zero or less gets no terminator written.
    if (capacity > 0)
        destination[written] = 0;
    SetResults(outLength, written, outTruncated, truncated);
    return destination;
}

_char* StringEncoding::Utf8ToWide(_char* destination, int capacity, const char* source, int count, int* outLength,
                                  bool* outTruncated)
{
    SetResults(outLength, 0, outTruncated, false);
    if (!NIMBO_ASSERT_TEXT(source != _null, u"str != _null"))
    {
        if (destination != _null && capacity > 0)
            destination[0] = 0;
        return destination;
    }
    int length = count < 0 ? NarrowLength(source) : count;
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    _char unit = 0;

    // The dry pass counts only the units NextUtf8Unit yields, so dropped bytes take no room.
    if (destination == _null)
    {
        int needed = 0;
        for (std::size_t position = 0; position < static_cast<std::size_t>(length);)
        {
            if (NextUtf8Unit(bytes, static_cast<std::size_t>(length), &position, &unit))
                ++needed;
        }
        destination = static_cast<_char*>(HeapAllocate(sizeof(_char) * (static_cast<std::size_t>(needed) + 1)));
        if (destination == _null)
            return _null;
        capacity = needed + 1;
    }

    int written = 0;
    bool truncated = false;
    for (std::size_t position = 0; position < static_cast<std::size_t>(length);)
    {
        // A byte that gives no unit is skipped before the room check, so invalid input never
        // counts toward truncation.
        if (!NextUtf8Unit(bytes, static_cast<std::size_t>(length), &position, &unit))
            continue;
        // At most capacity - 1 units are written, leaving the slot for the terminator.
        if (written >= capacity - 1)
        {
            truncated = true;
            break;
        }
        destination[written++] = unit;
    }
    if (capacity > 0)
        destination[written] = 0;
    SetResults(outLength, written, outTruncated, truncated);
    return destination;
}

WideString Utf8ToWideString(std::string_view utf8)
{
    // Never more units than bytes: short text is decoded on the stack.
    constexpr std::size_t kStackUnits = 256;
    constexpr std::size_t kMostUnits = kMaxAllocation / sizeof(_char) - 1; // what a WideString holds
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    _char stackUnits[kStackUnits];
    std::u16string heapUnits;
    // Input of 256 bytes or fewer cannot give more than 256 units, so the stack array always
    // suffices. Longer input reserves at most kMostUnits on the heap.
    const bool onStack = utf8.size() <= kStackUnits;
    if (!onStack)
        heapUnits.reserve(utf8.size() < kMostUnits ? utf8.size() : kMostUnits);
    std::size_t count = 0;
    _char unit = 0;
    for (std::size_t position = 0; position < utf8.size();)
    {
        if (!NextUtf8Unit(bytes, utf8.size(), &position, &unit))
            continue;
        // If another unit arrives once the WideString limit is reached, the result is an empty
        // value, not a cut one.
        if (count == kMostUnits)
            return WideString();
        if (onStack)
            stackUnits[count] = unit;
        else
            heapUnits.push_back(unit);
        ++count;
    }
    return WideString(onStack ? stackUnits : heapUnits.data(), static_cast<int>(count));
}

WideString Utf8ToWideString(const char* utf8, std::size_t length)
{
    // A null pointer gives an empty value. Otherwise exactly `length` bytes are decoded; a zero
    // byte does not stop the scan.
    return utf8 != _null ? Utf8ToWideString(std::string_view(utf8, length)) : WideString();
}

std::string WideToUtf8String(std::u16string_view text)
{
    // Two passes: the first sizes the string exactly, the second encodes into it in place, so the
    // string never grows. A zero unit becomes a zero byte inside the result.
    std::size_t needed = 0;
    for (_char unit : text)
        needed += static_cast<std::size_t>(Utf8Bytes(unit));
    std::string result(needed, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&result[0]);
    std::size_t written = 0;
    for (_char unit : text)
        written += static_cast<std::size_t>(EncodeUtf8Unit(unit, out + written));
    return result;
}

std::string WideToUtf8String(const _char* text, int count)
{
    // A null text gives an empty string, and a negative count measures up to the terminator.
    if (text == _null)
        return std::string();
    int units = count < 0 ? WideString::TextLength(text) : count;
    return WideToUtf8String(std::u16string_view(text, static_cast<std::size_t>(units)));
}

namespace
{

// The ANSI code page conversions in both directions: measure with the system
// converter, then convert into the caller's buffer, or into a new one when the
// caller passed none.
template <typename Out, typename In>
Out* ConvertWithCodePage(Out* destination, int capacity, const In* source, int count, int* outLength,
                         bool* outTruncated, int (*convert)(const In*, int, Out*, int), int (*textLength)(const In*))
{
    SetResults(outLength, 0, outTruncated, false);
    if (!NIMBO_ASSERT_TEXT(source != _null, u"str != _null"))
    {
        if (destination != _null && capacity > 0)
            destination[0] = 0;
        return destination;
    }
    int units = count < 0 ? textLength(source) : count;
    // A call with a null destination and zero size serves as the measure, giving the units needed
    // without a terminator. Empty input skips the converter and needs 0.
    int needed = units > 0 ? convert(source, units, _null, 0) : 0;

    // With no destination, the converter allocates needed + 1 and converts the whole text, which
    // is never truncated.
    if (destination == _null)
    {
        destination = static_cast<Out*>(HeapAllocate(sizeof(Out) * (static_cast<std::size_t>(needed) + 1)));
        if (destination == _null)
            return _null;
        int written = needed > 0 ? convert(source, units, destination, needed) : 0;
        destination[written] = 0;
        SetResults(outLength, written, outTruncated, false);
        return destination;
    }
    // A capacity of zero or less leaves the buffer untouched. Truncation is reported only if there
    // was something to write.
    if (capacity <= 0)
    {
        SetResults(outLength, 0, outTruncated, needed > 0);
        return destination;
    }

    int written = 0;
    bool truncated = false;
    if (needed <= capacity - 1)
    {
        written = needed > 0 ? convert(source, units, destination, needed) : 0;
    }
    else
    {
        // The system converter refuses a destination that is too small: convert
        // whole, then cut.
        auto* whole = static_cast<Out*>(HeapAllocate(sizeof(Out) * static_cast<std::size_t>(needed)));
        // If this temporary allocation fails, `written` stays 0 and an empty result flagged as
        // truncated is reported.
        if (whole != _null)
        {
            int all = convert(source, units, whole, needed);
            // The result is cut to capacity - 1; for example, needed 10 with capacity 4 keeps 3
            // units.
            written = all < capacity - 1 ? all : capacity - 1;
            std::memcpy(destination, whole, sizeof(Out) * static_cast<std::size_t>(written));
            HeapRelease(whole);
        }
        truncated = true;
    }
    destination[written] = 0;
    SetResults(outLength, written, outTruncated, truncated);
    return destination;
}

// Gives the template's `textLength` parameter a plain function for UTF-16 sources.
int WideLength(const _char* text)
{
    return WideString::TextLength(text);
}

} // namespace

// Each direction passes the matching system converter and a length function for its source type.
char* StringEncoding::WideToAnsi(char* destination, int capacity, const _char* source, int count, int* outLength,
                                 bool* outTruncated)
{
    return ConvertWithCodePage<char, _char>(destination, capacity, source, count, outLength, outTruncated,
                                            SystemWideToAnsi, WideLength);
}

_char* StringEncoding::AnsiToWide(_char* destination, int capacity, const char* source, int count, int* outLength,
                                  bool* outTruncated)
{
    return ConvertWithCodePage<_char, char>(destination, capacity, source, count, outLength, outTruncated,
                                            SystemAnsiToWide, NarrowLength);
}

} // namespace Nimbo

// Text conversions between UTF-16 and UTF-8 or the system code page.
//
// Every converter takes (destination or null, capacity, source, source count
// or -1 for "up to the terminator", optional out length, optional out
// truncated flag). With a null destination it allocates exactly the size
// needed with HeapAllocate (the caller frees it with HeapRelease) and returns
// it; otherwise it returns the destination. A null source is an assertion
// failure and gives null.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class StringEncoding
{
public:
    // Each unit on its own: < 0x80 one byte, < 0x800 two bytes, else three
    // (surrogate halves are encoded one by one). Stops before a unit whose
    // bytes would reach the capacity. Out length: bytes written.
    static char* WideToUtf8(char* destination, int capacity, const _char* source, int count = -1,
                            int* outLength = _null, bool* outTruncated = _null);

    // One-, two- and three-byte sequences give one unit each; any other lead
    // byte is dropped and the scan moves on by one byte; continuation bytes
    // are not verified; a sequence cut off by the end of the source is
    // dropped. At most capacity - 1 units are written.
    static _char* Utf8ToWide(_char* destination, int capacity, const char* source, int count = -1,
                             int* outLength = _null, bool* outTruncated = _null);

    // The system code page; output cut to capacity - 1 bytes. Out length
    // excludes the terminator.
    static char* WideToAnsi(char* destination, int capacity, const _char* source, int count = -1,
                            int* outLength = _null, bool* outTruncated = _null);
    static _char* AnsiToWide(_char* destination, int capacity, const char* source, int count = -1,
                             int* outLength = _null, bool* outTruncated = _null);
};

// The same two UTF-8 conversions as whole values, for text of any length
// (no capacity, nothing cut). Every input has one defined result, by the
// rules of StringEncoding above:
// - UTF-16 to UTF-8: each unit on its own; a surrogate half, paired or not,
//   becomes three bytes (ED A0..BF xx), so a pair takes six.
// - UTF-8 to UTF-16: one-, two- and three-byte sequences give one unit each;
//   a four-byte sequence and any stray byte (continuation, F8..FF) are
//   dropped a byte at a time; a sequence cut off at the end is dropped.
// A null text is empty. A WideString is terminated text, so a zero byte ends
// the result (UTF-16 to UTF-8 keeps every unit counted). UTF-8 that would
// give more units than a WideString holds (2^30 - 2) gives an empty result.
WideString Utf8ToWideString(std::string_view utf8);
WideString Utf8ToWideString(const char* utf8, std::size_t length);
std::string WideToUtf8String(std::u16string_view text);
// `count` -1: up to the terminator.
std::string WideToUtf8String(const _char* text, int count = -1);

} // namespace Nimbo

// Arbitrary bytes as an INI text (both byte and UTF-16 forms, by its first
// bytes), looked up with the section and key the first two lines name.
#include <cstddef>
#include <cstdint>

#include "Common/IniReader.h"
#include "Common/WideString.h"

using namespace Nimbo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int length = static_cast<int>(size);
    ReadIniValue(data, length, u"game", u"server");
    ReadIniValue(data, length, u"", u"");
    // A value found is always shorter than the text it came from.
    const WideString value = ReadIniValue(data, length, u"a", u"y");
    if (value.Length() > length)
        __builtin_trap();
    return 0;
}

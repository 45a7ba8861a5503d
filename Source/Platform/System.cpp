// The parts of the system services that need no system call of their own.
#include "Platform/System.h"

#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"

namespace Nimbo
{

// Example: "  0x1F" skips the blanks and the prefix, then reads 1 and F to give 31. "12G" stops at
// G and gives 18. "xyz" reads no digit but still returns true with 0.
bool GetEnvironmentInt(const _char* name, _dword& value)
{
    WideString text;
    if (!GetEnvironmentString(name, text))
        return false;
    const _char* p = text.Text();
    while (*p == u' ' || *p == u'\t')
        ++p;
    if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X'))
        p += 2;
    _dword result = 0;
    for (;; ++p)
    {
        _char unit = *p;
        unsigned digit;
        if (unit >= u'0' && unit <= u'9')
            digit = static_cast<unsigned>(unit - u'0');
        else if (unit >= u'a' && unit <= u'f')
            digit = static_cast<unsigned>(unit - u'a' + 10);
        else if (unit >= u'A' && unit <= u'F')
            digit = static_cast<unsigned>(unit - u'A' + 10);
        else
            break;
        result = result * 16 + digit;
    }
    value = result;
    return true;
}

bool SetEnvironmentInt(const _char* name, _dword value)
{
    WideString text = StringFormatter::FormatString(u"%.8x", value);
    return SetEnvironmentString(name, text.Text());
}

int NextRandom()
{
    _dword& seed = GetEngineContext().mRandomSeed;
    // A linear congruential step. Bits 16 to 30 of the new seed give a result from 0 to 32767.
    seed = seed * 214013u + 2531011u;
    return static_cast<int>((seed >> 16) & 0x7FFF);
}

int RandomRange(int a, int b)
{
    if (b < a)
    {
        int swap = a;
        a = b;
        b = swap;
    }
    // The span is computed unsigned: a = -5, b = 5 gives 11. The full int range gives 2^32, which
    // wraps to 0; that case returns a.
    _dword span = static_cast<_dword>(b) - static_cast<_dword>(a) + 1u;
    if (span == 0 || a == b)
        return a;
    // The sum is taken unsigned and cast back, so negative bounds come out right: a = -5 plus 7
    // gives 2.
    return static_cast<int>(static_cast<_dword>(a) + static_cast<_dword>(NextRandom()) % span);
}

} // namespace Nimbo

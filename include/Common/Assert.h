// Internal consistency checks. A failed check writes the assertion report on the
// error channel and execution goes on: callers test the value of the check and
// return a neutral result, e.g.
//
//     if ( !NIMBO_ASSERT( buffer != _null ) )
//         return _false;
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

// Writes "Build Date : ...\r\nAssertion Failed : <expression>\r\n<file>:<line>"
// on the error channel. Never stops the program.
void Assert(const _char* expression, const _char* file, int line);

namespace Detail
{
inline bool CheckAssertion(bool condition, const _char* expression, const _char* file, int line)
{
    if (condition)
        return true;
    Assert(expression, file, line);
    return false;
}
} // namespace Detail

} // namespace Nimbo

// The report quotes a text that differs from the code, for checks whose
// published wording names things the code spells otherwise.
#define NIMBO_ASSERT_TEXT(condition, text)                                                                             \
    (::Nimbo::Detail::CheckAssertion(static_cast<bool>(condition), (text), u"" __FILE__, __LINE__))

#define NIMBO_ASSERT(condition) NIMBO_ASSERT_TEXT(condition, u"" #condition)

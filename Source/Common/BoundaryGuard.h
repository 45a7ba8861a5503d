// The one guard at every boundary where control enters our code from outside
// it: worker tasks, window procedures, COM methods, DLL and library callbacks
// (libcurl, minizip) and Lua thunks.
//
// The engine builds with C++ exceptions on (the standard library reports
// allocation failure through them), but no exception may cross one of these
// boundaries: the caller on the other side is the OS, a C library or the Lua
// VM, none of which can unwind C++ frames safely. Each entry runs its body
// through one of these guards; an exception that reaches it is logged as
//     "[KL] Exception at <where>: <what>"
// on the trace channel (and on the error channel when it has its own sink)
// and the entry returns its neutral result.
//
// Lua thunks use GuardScriptBoundary, which catches only C++ exceptions
// derived from std::exception: LuaJIT raises script errors by unwinding
// through C++ frames with a foreign exception, and swallowing that with a
// catch-all would corrupt the VM. Every other boundary uses GuardBoundary,
// which catches everything.
#pragma once

#include <exception>
#include <utility>

#include "Common/Types.h"

namespace Nimbo
{

// Writes the log line for an exception caught at `where`. `what` may be null
// (an exception that is not a std::exception).
void ReportBoundaryException(const char* where, const char* what) noexcept;

template <typename Result, typename Body> Result GuardBoundary(const char* where, Result neutral, Body&& body) noexcept
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const std::exception& caught)
    {
        ReportBoundaryException(where, caught.what());
    }
    catch (...)
    {
        ReportBoundaryException(where, _null);
    }
    return neutral;
}

// For bodies without a result.
template <typename Body> void GuardBoundary(const char* where, Body&& body) noexcept
{
    try
    {
        std::forward<Body>(body)();
    }
    catch (const std::exception& caught)
    {
        ReportBoundaryException(where, caught.what());
    }
    catch (...)
    {
        ReportBoundaryException(where, _null);
    }
}

// Lua thunks: C++ exceptions only; Lua's own error unwinding passes through.
template <typename Result, typename Body> Result GuardScriptBoundary(const char* where, Result neutral, Body&& body)
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const std::exception& caught)
    {
        ReportBoundaryException(where, caught.what());
    }
    return neutral;
}

} // namespace Nimbo

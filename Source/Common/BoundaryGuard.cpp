#include "Common/BoundaryGuard.h"

#include "Common/Log.h"
#include "Common/WideString.h"

namespace Nimbo
{

void ReportBoundaryException(const char* where, const char* what) noexcept
{
    // Logging itself may run out of memory; a second failure is dropped, since
    // there is nobody left above us to tell.
    try
    {
        const char* place = where != _null ? where : "?";
        const char* text = what != _null ? what : "unknown exception";
        Trace(u"[KL] Exception at %s: %s", place, text);
        if (!ChannelsShareSink())
            Error(u"[KL] Exception at %s: %s", place, text);
    }
    catch (...)
    {
    }
}

} // namespace Nimbo

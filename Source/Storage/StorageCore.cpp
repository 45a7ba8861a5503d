/*
 * Holds the out-of-line parts of the shared core: storing the resource key, deriving the cipher
 * key from it, enciphering byte ranges, and the stream leak report.
 */
#include "Storage/StorageCore.h"

#include "Common/Log.h"

namespace Nimbo
{

void StorageCore::SetResourceKey(const _char* key)
{
    // A null key is stored as empty text, and HasCipher reads an empty key as the cipher being
    // off.
    mResourceKey.Assign(key ? key : u"");
    // The 128-byte key table lives with KeyFromText in Common/Digest: the
    // cipher's only table, shared by reader and writer.
    mCipherKey = KeyFromText(mResourceKey.Text());
}

void StorageCore::ApplyCipher(void* bytes, std::size_t count, _qword streamOffset) const
{
    if (HasCipher() && count > 0)
        ScrambleUnits(bytes, count, mCipherKey, streamOffset);
}

void ReportStreamLeaks(int liveStreams)
{
    if (liveStreams == 0)
    {
        Trace(u"[RD] Congratulations! No data stream leaks!");
        return;
    }
    const _char* dashes = u"----------------------------------------------------------------------------";
    // When the trace and error channels write to different sinks, the leak banner is repeated on
    // the error log as well.
    const bool both = !ChannelsShareSink();
    Trace(u"%ls", dashes);
    Trace(u"[RD] Caution! DataStream leaks : %d", liveStreams);
    Trace(u"%ls", dashes);
    if (both)
    {
        Error(u"%ls", dashes);
        Error(u"[RD] Caution! DataStream leaks : %d", liveStreams);
        Error(u"%ls", dashes);
    }
}

} // namespace Nimbo

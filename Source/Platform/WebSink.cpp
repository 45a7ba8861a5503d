#include "Platform/WebSink.h"

#include <cstring>

#include "Common/Memory.h"
#include "Platform/File.h"

namespace Nimbo
{
namespace Web
{

namespace
{

// Memory output reserved ahead of the data on the word of a Content-Length
// header alone, at most: a forged length costs no more than this, and past it
// the buffer grows (doubling) only as bytes really arrive.
constexpr _qword kMemoryReserveCap = 32u << 20;
// First reservation for a body of unknown length.
constexpr _qword kMemoryFirstReserve = 64u << 10;
// File output is gathered into blocks of this size before it is written:
// libcurl hands over at most 16 KiB at a time, and one system write per piece
// costs more than the rest of the transfer on a fast link.
constexpr std::size_t kFileBlockBytes = 1u << 20;

// Room to reserve after what is held, for a response that announced
// `expected` bytes (0: unknown), needs `wanted` bytes there and has `room`.
_qword GrowTarget(_qword expected, _qword held, _qword room, _qword wanted)
{
    _qword target = room * 2;
    if (room == 0)
    {
        target = kMemoryFirstReserve;
        if (expected > 0)
            target = expected < kMemoryReserveCap ? expected : kMemoryReserveCap;
    }
    if (expected >= wanted && target > expected)
        target = expected;
    if (target < wanted)
        target = wanted;
    if (held + target > kMaxAllocation)
        target = kMaxAllocation - held;
    return target;
}

} // namespace

// --- memory -----------------------------------------------------------------

WebMemorySink::WebMemorySink(ByteBuffer& buffer) : mBuffer(buffer), mBase(static_cast<_qword>(buffer.Size())) {}

void WebMemorySink::Rewind(_qword held)
{
    mHeld = held;
    mKept = 0;
    const _qword size = mBase + held;
    if (static_cast<_qword>(mBuffer.Size()) != size)
        mBuffer.ResizeForFill(static_cast<int>(size));
}

bool WebMemorySink::Keep(const char* data, std::size_t bytes, _qword expected)
{
    const _qword held = mBase + mHeld;
    const _qword at = held + mKept;
    if (at + bytes > static_cast<_qword>(mBuffer.Size()))
    {
        if (at + bytes > kMaxAllocation)
            return false;
        _qword room = static_cast<_qword>(mBuffer.Size()) - held;
        _qword target = GrowTarget(expected, held, room, mKept + bytes);
        if (!mBuffer.ResizeForFill(static_cast<int>(held + target)))
            return false;
    }
    std::memcpy(mBuffer.Data() + at, data, bytes);
    mKept += bytes;
    return true;
}

bool WebMemorySink::Finish(_qword& held)
{
    bool kept = true;
    const _qword size = mBase + mHeld + mKept;
    if (static_cast<_qword>(mBuffer.Size()) != size && !mBuffer.ResizeForFill(static_cast<int>(size)))
    {
        // Cutting the reserve cannot really fail; keep only what is known.
        mBuffer.Resize(static_cast<int>(mBase + mHeld));
        kept = false;
    }
    mKept = 0;
    mHeld = static_cast<_qword>(mBuffer.Size()) - mBase;
    held = mHeld;
    return kept;
}

// --- file -------------------------------------------------------------------

WebFileSink::WebFileSink(File& file) : mFile(file), mBase(file.Size()) {}

WebFileSink::~WebFileSink()
{
    HeapRelease(mPending);
}

void WebFileSink::Rewind(_qword held)
{
    mPendingBytes = 0;
    mFile.SetSize(mBase + held);
    mFile.Seek(mBase + held);
}

// A lost write would leave a hole that a later resume skips over: a failure
// fails the attempt, and the retry resumes from what reached the file.
bool WebFileSink::Flush()
{
    if (mPendingBytes == 0)
        return true;
    int count = static_cast<int>(mPendingBytes);
    mPendingBytes = 0;
    return mFile.Write(mPending, count);
}

bool WebFileSink::Keep(const char* data, std::size_t bytes, _qword)
{
    while (bytes > 0)
    {
        if (mPending == _null)
        {
            mPending = static_cast<_byte*>(HeapAllocate(kFileBlockBytes));
            if (mPending == _null)
                return mFile.Write(data, static_cast<int>(bytes));
        }
        std::size_t room = kFileBlockBytes - mPendingBytes;
        std::size_t part = bytes < room ? bytes : room;
        std::memcpy(mPending + mPendingBytes, data, part);
        mPendingBytes += part;
        data += part;
        bytes -= part;
        if (mPendingBytes == kFileBlockBytes && !Flush())
            return false;
    }
    return true;
}

bool WebFileSink::Finish(_qword& held)
{
    bool kept = Flush();
    _qword size = mFile.Size();
    held = size > mBase ? size - mBase : 0;
    return kept;
}

// --- callback ---------------------------------------------------------------

WebCallbackSink::WebCallbackSink(WebDataCallback callback, void* argument1, void* argument2)
    : mCallback(callback), mArgument1(argument1), mArgument2(argument2)
{
}

void WebCallbackSink::Rewind(_qword held)
{
    mHeld = held;
    mKept = 0;
}

bool WebCallbackSink::Keep(const char* data, std::size_t bytes, _qword)
{
    mCallback(data, static_cast<int>(bytes), static_cast<int>(mHeld + mKept), mArgument1, mArgument2);
    mKept += bytes;
    return true;
}

bool WebCallbackSink::Finish(_qword& held)
{
    mHeld += mKept;
    mKept = 0;
    held = mHeld;
    return true;
}

} // namespace Web
} // namespace Nimbo

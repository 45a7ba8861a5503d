// Where a transfer's payload goes: a byte buffer, a file or a data callback,
// behind one interface. The transfer driver (WebTransfer.cpp) decides which
// bytes of a response are payload; a sink only keeps them.
//
// A sink counts "held" payload: bytes of this transfer the destination keeps
// after the bytes it had before the transfer (which are never touched). Each
// response's payload follows what is held; Finish makes it held, Rewind
// drops it (and can also drop held payload, when the transfer starts over).
#pragma once

#include <cstddef>

#include "Common/Types.h"
#include "Platform/WebTransfer.h"

namespace Nimbo
{

class ByteBuffer;
class File;

namespace Web
{

class IWebSink
{
public:
    virtual ~IWebSink() = default;

    // Drops what the current response added and places the output after
    // `held` payload bytes (at most what is held).
    virtual void Rewind(_qword held) = 0;
    // Keeps payload of the current response. `expected`: the payload the
    // response announces, 0 when unknown. False when the bytes are lost.
    virtual bool Keep(const char* data, std::size_t bytes, _qword expected) = 0;
    // Makes the current response's payload held and returns the payload held
    // in `held`. False when bytes that arrived could not be kept.
    virtual bool Finish(_qword& held) = 0;
};

// Memory output goes straight into the destination buffer, which is kept
// ahead of the data: sized for the announced body (up to a cap), then
// doubled as bytes arrive, and cut to what arrived when the response ends.
// The buffer grows where it lies (ResizeForFill), so a large download touches
// its memory once and peaks near its own size.
class WebMemorySink final : public IWebSink
{
public:
    explicit WebMemorySink(ByteBuffer& buffer);
    void Rewind(_qword held) override;
    bool Keep(const char* data, std::size_t bytes, _qword expected) override;
    bool Finish(_qword& held) override;

private:
    ByteBuffer& mBuffer;
    _qword mBase; // bytes the buffer held before the transfer
    _qword mHeld = 0;
    _qword mKept = 0; // payload of the current response
};

// File output is gathered into blocks before it is written, and written
// whenever the output is finished, so the file size is what arrived whenever
// a resume offset is taken from it.
class WebFileSink final : public IWebSink
{
public:
    explicit WebFileSink(File& file);
    ~WebFileSink() override;
    WebFileSink(const WebFileSink&) = delete;
    WebFileSink& operator=(const WebFileSink&) = delete;

    void Rewind(_qword held) override;
    bool Keep(const char* data, std::size_t bytes, _qword expected) override;
    bool Finish(_qword& held) override;

private:
    bool Flush();

    File& mFile;
    _qword mBase;            // bytes the file held before the transfer
    _byte* mPending = _null; // a block, made on first use
    std::size_t mPendingBytes = 0;
};

// Hands each piece to the callback with its offset within the payload: a
// resume goes on from the bytes handed over before, a transfer that starts
// over begins at 0 again. Bytes handed over cannot be taken back: all of them
// are held once the response ends, whatever its end.
class WebCallbackSink final : public IWebSink
{
public:
    WebCallbackSink(WebDataCallback callback, void* argument1, void* argument2);
    void Rewind(_qword held) override;
    bool Keep(const char* data, std::size_t bytes, _qword expected) override;
    bool Finish(_qword& held) override;

private:
    WebDataCallback mCallback;
    void* mArgument1;
    void* mArgument2;
    _qword mHeld = 0;
    _qword mKept = 0; // handed over from the current response
};

} // namespace Web
} // namespace Nimbo

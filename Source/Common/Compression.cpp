#include "Common/Compression.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>
#include <zlib.h>

#include <cstring>

#include "Common/Assert.h"
#include "Common/Log.h"

namespace Nimbo
{

const _byte kCompressedMagic[8] = {0xF7, 0xF4, 0xE4, 0xC8, 0xCA, 0xD7, 0xD5, 0xC2};

namespace
{

const _byte kZlibMethod[8] = {0xD4, 0xD4, 0xC2, 0xC3, 0xE1, 0xCE, 0xCB, 0xC2};

constexpr int kBlockSize = 65536;
constexpr _dword kLzmaDictionary = 0x1000000;
constexpr int kLzmaLc = 3;
constexpr int kLzmaLp = 0;
constexpr int kLzmaPb = 2;
constexpr _dword kLzmaMinDictionary = 1 << 12;

const _char kCompressLzmaLine[] = u"[ZQ] Compress(7z) Error Code : %d";
const _char kCompressZlibLine[] = u"[ZQ] Compress(Zip) Error Code : %d";
const _char kDecompressLzmaLine[] = u"[ZQ] Decompress(7z) Error Code : %d";
const _char kDecompressZlibLine[] = u"[ZQ] Decompress(Zip) Error Code : %d";

// Failures go to the trace channel, and to the error channel as well when
// that one has a sink of its own.
void LogFailure(const _char* format, int code)
{
    Trace(format, code);
    if (!ChannelsShareSink())
        Error(format, code);
}

void LogCompressFailure(bool lzma, int code)
{
    LogFailure(lzma ? kCompressLzmaLine : kCompressZlibLine, code);
}

void LogDecompressFailure(bool lzma, int code)
{
    LogFailure(lzma ? kDecompressLzmaLine : kDecompressZlibLine, code);
}

// The code a cut-off stream gets from each library's one-call decoder.
int TruncatedInputCode(bool lzma)
{
    return lzma ? SZ_ERROR_INPUT_EOF : Z_DATA_ERROR;
}

_dword LoadLittle32(const _byte* p)
{
    return static_cast<_dword>(p[0]) | static_cast<_dword>(p[1]) << 8 | static_cast<_dword>(p[2]) << 16 |
           static_cast<_dword>(p[3]) << 24;
}

void StoreLittle32(_byte* p, _dword value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<_byte>(value >> (8 * i));
}

// The LZMA SDK's allocator on the engine heap.
void* LzmaAlloc(void*, size_t size)
{
    return size == 0 ? _null : HeapAllocate(size);
}
void LzmaFree(void*, void* address)
{
    HeapRelease(address);
}
ISzAlloc gLzmaAlloc = {&LzmaAlloc, &LzmaFree};

// The encoder settings of the container. The size hint only shrinks the
// window the encoder searches for inputs smaller than 16 MiB, where a larger
// one cannot find anything more; it keeps small compressions from reserving
// ~190 MB. The header still states the container's fixed properties (see
// WriteLzmaProperties).
void SetLzmaProperties(CLzmaEncProps& props, _dword size)
{
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = kLzmaDictionary;
    props.reduceSize = size;
    props.lc = kLzmaLc;
    props.lp = kLzmaLp;
    props.pb = kLzmaPb;
    props.fb = 32;
    // The SDK build has no multi-threaded match finder; it ignores this.
    props.numThreads = 2;
    props.writeEndMark = 0;
}

// Every LZMA container states lc 3, lp 0, pb 2 and a 16 MiB dictionary,
// whatever window the encoder really used. A decoder's dictionary only has to
// be at least the encoder's, so the stream decodes the same under the larger
// value; and no reader here sizes memory by it (Decompress decodes into its
// output block, DecompressStream limits its window to the stored size).
void WriteLzmaProperties(_byte properties[LZMA_PROPS_SIZE])
{
    properties[0] = static_cast<_byte>((kLzmaPb * 5 + kLzmaLp) * 9 + kLzmaLc);
    StoreLittle32(properties + 1, kLzmaDictionary);
}

// The largest output the two formats can give per input byte (deflate about
// 1032:1, LZMA well under 8192:1). Decompress starts with at most this much,
// so a forged stored size does not buy a huge block; real data above it only
// costs a few reallocations.
std::size_t PlausibleOutput(bool lzma, std::size_t input)
{
    const std::size_t factor = lzma ? 8192 : 1032;
    const std::size_t limit = static_cast<std::size_t>(kMaxAllocation);
    if (input > (limit - kBlockSize) / factor)
        return limit;
    return input * factor + kBlockSize;
}

// A growing output block for Decompress: starts at a plausible size and
// doubles up to the stored size.
class GrowingOutput
{
public:
    GrowingOutput(_dword target, std::size_t start) : mTarget(target)
    {
        mCapacity = start < target ? start : target;
    }
    bool Start()
    {
        return mBuffer.Allocate(static_cast<int>(mCapacity));
    }
    bool Grow()
    {
        std::size_t next = mCapacity * 2;
        if (next > mTarget)
            next = mTarget;
        if (next <= mCapacity || !mBuffer.Resize(static_cast<int>(next)))
            return false;
        mCapacity = next;
        return true;
    }
    _byte* Data() const
    {
        return mBuffer.Data();
    }
    std::size_t Capacity() const
    {
        return mCapacity;
    }
    bool Full() const
    {
        return mCapacity == mTarget;
    }
    ByteBuffer& Buffer()
    {
        return mBuffer;
    }

private:
    ByteBuffer mBuffer;
    std::size_t mTarget;
    std::size_t mCapacity = 0;
};

// Gives the buffer the first `length` bytes of `output`, keeping its name.
void TakeOutput(ByteBuffer& buffer, ByteBuffer& output, std::size_t length)
{
    if (length != static_cast<std::size_t>(output.Size()))
        output.Resize(static_cast<int>(length));
    WideString name = buffer.SourceName();
    buffer = std::move(output);
    buffer.SetSourceName(name.Text());
}

// zlib with the results of its one-call `uncompress`: a stream that ends
// early gives what it produced, a stream longer than the stored size is
// Z_BUF_ERROR and input that runs out is Z_DATA_ERROR.
int InflateToBuffer(const _byte* input, std::size_t inputSize, GrowingOutput& output, std::size_t& produced)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int code = inflateInit(&stream);
    if (code != Z_OK)
        return code;
    stream.next_in = const_cast<Bytef*>(input);
    produced = 0;
    std::size_t inputLeft = inputSize;
    for (;;)
    {
        if (stream.avail_in == 0 && inputLeft > 0)
        {
            uInt chunk = inputLeft > 0x40000000u ? 0x40000000u : static_cast<uInt>(inputLeft);
            stream.avail_in = chunk;
            inputLeft -= chunk;
        }
        if (produced == output.Capacity() && !output.Full() && !output.Grow())
        {
            code = Z_MEM_ERROR;
            break;
        }
        // With the output full, one more call still lets inflate reach the
        // stream's end when only the end codes and the check value remain.
        stream.next_out = output.Data() + produced;
        std::size_t room = output.Capacity() - produced;
        stream.avail_out = room > 0x40000000u ? 0x40000000u : static_cast<uInt>(room);
        const uInt before = stream.avail_out;
        code = inflate(&stream, Z_NO_FLUSH);
        produced += before - stream.avail_out;
        if (code == Z_STREAM_END)
        {
            code = Z_OK;
            break;
        }
        if (code == Z_NEED_DICT)
        {
            code = Z_DATA_ERROR;
            break;
        }
        if (code != Z_OK && code != Z_BUF_ERROR)
            break;
        if (stream.avail_out == 0)
        {
            // Output full: grow, or when it already holds the stored size
            // and no progress was made, the stream is longer than stated.
            if (code == Z_BUF_ERROR && output.Full())
                break;
            continue;
        }
        if (stream.avail_in == 0 && inputLeft == 0)
        {
            // The input ended before the stream did.
            code = Z_DATA_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    return code;
}

// LZMA with the results of the SDK's one-call decoder (finish "any"): the
// output ends at the stored size or at an end mark; input that runs out first
// is SZ_ERROR_INPUT_EOF. The output block is the decoder's dictionary.
int LzmaToBuffer(const _byte* properties, const _byte* input, std::size_t inputSize, GrowingOutput& output,
                 std::size_t& produced)
{
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    int code = LzmaDec_AllocateProbs(&decoder, properties, LZMA_PROPS_SIZE, &gLzmaAlloc);
    if (code != SZ_OK)
        return code;
    decoder.dic = output.Data();
    decoder.dicBufSize = output.Capacity();
    LzmaDec_Init(&decoder);

    std::size_t used = 0;
    produced = 0;
    for (;;)
    {
        if (decoder.dicPos == output.Capacity())
        {
            if (output.Full())
                break;
            if (!output.Grow())
            {
                code = SZ_ERROR_MEM;
                break;
            }
            decoder.dic = output.Data();
            decoder.dicBufSize = output.Capacity();
        }
        SizeT inLength = inputSize - used;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        code = LzmaDec_DecodeToDic(&decoder, output.Capacity(), input + used, &inLength, LZMA_FINISH_ANY, &status);
        used += inLength;
        if (code != SZ_OK)
            break;
        if (status == LZMA_STATUS_FINISHED_WITH_MARK)
            break;
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT)
        {
            code = SZ_ERROR_INPUT_EOF;
            break;
        }
    }
    produced = decoder.dicPos;
    LzmaDec_FreeProbs(&decoder, &gLzmaAlloc);
    return code;
}

// Reads exactly `count` bytes, accepting short reads; false when the reader
// fails or the input ends first.
bool ReadFully(StreamReadFunction read, void* data, _byte* buffer, int count)
{
    int done = 0;
    while (done < count)
    {
        int got = count - done;
        if (!read(data, buffer + done, &got) || got < 0 || got > count - done)
            return false;
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

bool WriteAll(StreamWriteFunction write, void* data, const _byte* buffer, int count)
{
    if (count == 0)
        return true;
    int written = count;
    return write(data, buffer, &written) && written == count;
}

// Streaming LZMA. The decoder's window is ours: it grows with the output up
// to the dictionary size (no larger than the stored size, since no match can
// reach further back than the data produced), then wraps around. A forged
// dictionary or stored size therefore costs memory only as the stream really
// produces output.
bool LzmaStream(const CompressedHeader& header, StreamReadFunction read, void* readData, StreamWriteFunction write,
                void* writeData, _byte* input, int inputSize)
{
    _byte properties[LZMA_PROPS_SIZE];
    std::memcpy(properties, header.mProperties, sizeof properties);
    _dword dictionary = LoadLittle32(properties + 1);
    if (dictionary > header.mSize)
        dictionary = header.mSize;
    if (dictionary < kLzmaMinDictionary)
        dictionary = kLzmaMinDictionary;
    StoreLittle32(properties + 1, dictionary);

    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    int code = LzmaDec_AllocateProbs(&decoder, properties, LZMA_PROPS_SIZE, &gLzmaAlloc);
    if (code != SZ_OK)
    {
        LogDecompressFailure(true, code);
        return false;
    }

    std::size_t windowSize = dictionary < static_cast<_dword>(kBlockSize) ? dictionary : kBlockSize;
    _byte* window = static_cast<_byte*>(HeapAllocate(windowSize));
    if (window == _null)
    {
        LzmaDec_FreeProbs(&decoder, &gLzmaAlloc);
        LogDecompressFailure(true, SZ_ERROR_MEM);
        return false;
    }
    decoder.dic = window;
    decoder.dicBufSize = windowSize;
    LzmaDec_Init(&decoder);

    _qword remaining = header.mSize;
    int inputUsed = 0;
    bool inputEnded = false;
    code = SZ_OK;
    while (remaining > 0)
    {
        if (decoder.dicPos == decoder.dicBufSize)
        {
            if (decoder.dicBufSize < dictionary)
            {
                // Before the first wrap the window only fills up, so it can
                // grow with its content in place.
                std::size_t grown = decoder.dicBufSize * 2 < dictionary ? decoder.dicBufSize * 2 : dictionary;
                _byte* larger = static_cast<_byte*>(HeapAllocate(grown));
                if (larger == _null)
                {
                    code = SZ_ERROR_MEM;
                    break;
                }
                std::memcpy(larger, window, decoder.dicPos);
                HeapRelease(window);
                window = larger;
                decoder.dic = window;
                decoder.dicBufSize = grown;
            }
            else
            {
                decoder.dicPos = 0;
            }
        }
        if (inputUsed == inputSize && !inputEnded)
        {
            int got = kBlockSize;
            if (!read(readData, input, &got) || got < 0 || got > kBlockSize)
            {
                code = SZ_ERROR_READ;
                break;
            }
            inputSize = got;
            inputUsed = 0;
            inputEnded = got == 0;
        }

        std::size_t room = decoder.dicBufSize - decoder.dicPos;
        if (room > static_cast<std::size_t>(kBlockSize))
            room = kBlockSize;
        if (room > remaining)
            room = static_cast<std::size_t>(remaining);
        // The decoder checks the stream's end once the last output block is
        // asked for.
        ELzmaFinishMode finish = LZMA_FINISH_ANY;
        if (room == remaining && remaining < static_cast<_qword>(kBlockSize))
            finish = LZMA_FINISH_END;

        const SizeT start = decoder.dicPos;
        SizeT inLength = static_cast<SizeT>(inputSize - inputUsed);
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        code = LzmaDec_DecodeToDic(&decoder, start + room, input + inputUsed, &inLength, finish, &status);
        inputUsed += static_cast<int>(inLength);
        const SizeT produced = decoder.dicPos - start;
        if (code != SZ_OK)
            break;
        if (!WriteAll(write, writeData, window + start, static_cast<int>(produced)))
        {
            code = SZ_ERROR_WRITE;
            break;
        }
        remaining -= produced;
        if (status == LZMA_STATUS_FINISHED_WITH_MARK)
            break;
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT && inputEnded)
        {
            code = SZ_ERROR_INPUT_EOF;
            break;
        }
    }
    HeapRelease(window);
    LzmaDec_FreeProbs(&decoder, &gLzmaAlloc);
    if (code != SZ_OK)
    {
        LogDecompressFailure(true, code);
        return false;
    }
    return true;
}

bool ZlibStream(_dword size, StreamReadFunction read, void* readData, StreamWriteFunction write, void* writeData,
                _byte* input, int inputSize, _byte* output)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int code = inflateInit(&stream);
    if (code != Z_OK)
    {
        LogDecompressFailure(false, code);
        return false;
    }
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(inputSize);
    _qword total = 0;
    for (;;)
    {
        if (stream.avail_in == 0)
        {
            int got = kBlockSize;
            if (!read(readData, input, &got) || got < 0 || got > kBlockSize)
            {
                code = Z_ERRNO;
                break;
            }
            if (got == 0)
            {
                // The input ended before the stream did.
                code = Z_DATA_ERROR;
                break;
            }
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = output;
        stream.avail_out = kBlockSize;
        code = inflate(&stream, Z_NO_FLUSH);
        if (code == Z_NEED_DICT)
            code = Z_DATA_ERROR;
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
            break;
        const int produced = kBlockSize - static_cast<int>(stream.avail_out);
        total += static_cast<_qword>(produced);
        if (total > size)
        {
            // More data than the header states: the in-memory decoder
            // refuses this too.
            code = Z_BUF_ERROR;
            break;
        }
        if (!WriteAll(write, writeData, output, produced))
        {
            code = Z_ERRNO;
            break;
        }
        if (code == Z_STREAM_END)
        {
            code = Z_OK;
            break;
        }
    }
    inflateEnd(&stream);
    if (code != Z_OK)
    {
        LogDecompressFailure(false, code);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Streaming compression

struct LzmaInput
{
    ISeqInStream mStream;
    StreamReadFunction mRead;
    void* mData;
    _qword mTotal;
    bool mFailed;
};

SRes LzmaInputRead(void* self, void* buffer, size_t* size)
{
    LzmaInput* input = static_cast<LzmaInput*>(self);
    int want = *size > static_cast<size_t>(kBlockSize) ? kBlockSize : static_cast<int>(*size);
    int got = want;
    if (!input->mRead(input->mData, buffer, &got) || got < 0 || got > want)
    {
        input->mFailed = true;
        *size = 0;
        return SZ_ERROR_READ;
    }
    *size = static_cast<size_t>(got);
    input->mTotal += static_cast<_qword>(got);
    return SZ_OK;
}

struct LzmaOutput
{
    ISeqOutStream mStream;
    StreamWriteFunction mWrite;
    void* mData;
};

size_t LzmaOutputWrite(void* self, const void* buffer, size_t size)
{
    LzmaOutput* output = static_cast<LzmaOutput*>(self);
    const _byte* bytes = static_cast<const _byte*>(buffer);
    size_t done = 0;
    while (done < size)
    {
        int piece = size - done > static_cast<size_t>(kBlockSize) ? kBlockSize : static_cast<int>(size - done);
        if (!WriteAll(output->mWrite, output->mData, bytes + done, piece))
            return done;
        done += static_cast<size_t>(piece);
    }
    return done;
}

bool LzmaCompressStream(StreamReadFunction read, void* readData, StreamWriteFunction write, void* writeData,
                        _dword size)
{
    CLzmaEncHandle encoder = LzmaEnc_Create(&gLzmaAlloc);
    if (encoder == _null)
    {
        LogCompressFailure(true, SZ_ERROR_MEM);
        return false;
    }
    CLzmaEncProps props;
    SetLzmaProperties(props, size);
    int code = LzmaEnc_SetProps(encoder, &props);
    CompressedHeader header;
    header.mLzma = true;
    header.mSize = size;
    WriteLzmaProperties(header.mProperties);
    _byte bytes[kCompressedHeaderSize];
    WriteCompressedHeader(header, bytes);
    if (code == SZ_OK && !WriteAll(write, writeData, bytes, kCompressedHeaderSize))
        code = SZ_ERROR_WRITE;

    LzmaInput input = {{&LzmaInputRead}, read, readData, 0, false};
    LzmaOutput output = {{&LzmaOutputWrite}, write, writeData};
    if (code == SZ_OK)
        code = LzmaEnc_Encode(encoder, &output.mStream, &input.mStream, _null, &gLzmaAlloc, &gLzmaAlloc);
    LzmaEnc_Destroy(encoder, &gLzmaAlloc, &gLzmaAlloc);
    if (code == SZ_OK && input.mTotal != size)
        code = SZ_ERROR_READ;
    if (code != SZ_OK)
    {
        LogCompressFailure(true, code);
        return false;
    }
    return true;
}

bool ZlibCompressStream(StreamReadFunction read, void* readData, StreamWriteFunction write, void* writeData,
                        _dword size)
{
    CompressedHeader header;
    header.mSize = size;
    _byte bytes[kCompressedHeaderSize];
    WriteCompressedHeader(header, bytes);
    if (!WriteAll(write, writeData, bytes, kCompressedHeaderSize))
    {
        LogCompressFailure(false, Z_ERRNO);
        return false;
    }

    HeapBlock buffers(2 * kBlockSize);
    if (buffers.mData == _null)
    {
        LogCompressFailure(false, Z_MEM_ERROR);
        return false;
    }
    _byte* input = buffers.mData;
    _byte* output = buffers.mData + kBlockSize;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int code = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (code != Z_OK)
    {
        LogCompressFailure(false, code);
        return false;
    }
    _qword total = 0;
    int flush = Z_NO_FLUSH;
    for (;;)
    {
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH)
        {
            int got = kBlockSize;
            if (!read(readData, input, &got) || got < 0 || got > kBlockSize)
            {
                code = Z_ERRNO;
                break;
            }
            total += static_cast<_qword>(got);
            if (got == 0)
                flush = Z_FINISH;
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = output;
        stream.avail_out = kBlockSize;
        code = deflate(&stream, flush);
        if (code == Z_STREAM_ERROR)
            break;
        if (!WriteAll(write, writeData, output, kBlockSize - static_cast<int>(stream.avail_out)))
        {
            code = Z_ERRNO;
            break;
        }
        if (code == Z_STREAM_END)
        {
            code = total == size ? Z_OK : Z_ERRNO;
            break;
        }
        code = Z_OK;
    }
    deflateEnd(&stream);
    if (code != Z_OK)
    {
        LogCompressFailure(false, code);
        return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

bool ReadCompressedHeader(const void* bytes, int size, CompressedHeader& header)
{
    if (!IsCompressed(bytes, size))
        return false;
    const _byte* p = static_cast<const _byte*>(bytes);
    header.mLzma = p[15] == 0;
    std::memcpy(header.mProperties, p + 8, sizeof header.mProperties);
    header.mSize = LoadLittle32(p + 16);
    return true;
}

void WriteCompressedHeader(const CompressedHeader& header, _byte out[kCompressedHeaderSize])
{
    std::memcpy(out, kCompressedMagic, 8);
    if (header.mLzma)
    {
        std::memcpy(out + 8, header.mProperties, 5);
        out[13] = out[14] = out[15] = 0;
    }
    else
    {
        std::memcpy(out + 8, kZlibMethod, 8);
    }
    StoreLittle32(out + 16, header.mSize);
}

bool IsCompressed(const void* bytes, int size)
{
    return bytes != _null && size > 19 && std::memcmp(bytes, kCompressedMagic, sizeof kCompressedMagic) == 0;
}

bool Compress(ByteBuffer& buffer, bool useLzma)
{
    if (IsCompressed(buffer.Data(), buffer.Size()))
        return true;

    const std::size_t size = buffer.Size() > 0 ? static_cast<std::size_t>(buffer.Size()) : 0;
    const std::size_t capacity = size + size / 3 + 128;
    if (capacity + kCompressedHeaderSize > kMaxAllocation)
    {
        LogCompressFailure(useLzma, useLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }
    ByteBuffer output;
    if (!output.Allocate(static_cast<int>(capacity + kCompressedHeaderSize)))
    {
        LogCompressFailure(useLzma, useLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }
    static const _byte kNothing = 0;
    const _byte* source = size > 0 ? buffer.Data() : &kNothing;
    _byte* target = output.Data() + kCompressedHeaderSize;

    CompressedHeader header;
    header.mLzma = useLzma;
    header.mSize = static_cast<_dword>(size);
    std::size_t written = 0;
    if (useLzma)
    {
        CLzmaEncProps props;
        SetLzmaProperties(props, static_cast<_dword>(size));
        SizeT targetLength = capacity;
        SizeT propertySize = LZMA_PROPS_SIZE;
        int code = LzmaEncode(target, &targetLength, source, size, &props, header.mProperties, &propertySize, 0, _null,
                              &gLzmaAlloc, &gLzmaAlloc);
        if (code != SZ_OK)
        {
            LogCompressFailure(true, code);
            return false;
        }
        written = targetLength;
        WriteLzmaProperties(header.mProperties);
    }
    else
    {
        uLongf targetLength = static_cast<uLongf>(capacity);
        int code = compress(target, &targetLength, source, static_cast<uLong>(size));
        if (code != Z_OK)
        {
            LogCompressFailure(false, code);
            return false;
        }
        written = targetLength;
    }
    WriteCompressedHeader(header, output.Data());
    TakeOutput(buffer, output, written + kCompressedHeaderSize);
    return true;
}

bool Decompress(ByteBuffer& buffer)
{
    CompressedHeader header;
    if (!ReadCompressedHeader(buffer.Data(), buffer.Size(), header))
        return true;
    if (header.mSize == 0)
    {
        WideString name = buffer.SourceName();
        buffer.Reset();
        buffer.SetSourceName(name.Text());
        return true;
    }
    if (buffer.Size() <= kCompressedHeaderSize)
    {
        // A stored size with no stream after the header: the container was
        // cut off.
        LogDecompressFailure(header.mLzma, TruncatedInputCode(header.mLzma));
        return false;
    }
    if (header.mSize > kMaxAllocation)
    {
        LogDecompressFailure(header.mLzma, header.mLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }

    const _byte* input = buffer.Data() + kCompressedHeaderSize;
    const std::size_t inputSize = static_cast<std::size_t>(buffer.Size() - kCompressedHeaderSize);
    GrowingOutput output(header.mSize, PlausibleOutput(header.mLzma, inputSize));
    if (!output.Start())
    {
        LogDecompressFailure(header.mLzma, header.mLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }
    std::size_t produced = 0;
    int code = header.mLzma ? LzmaToBuffer(header.mProperties, input, inputSize, output, produced)
                            : InflateToBuffer(input, inputSize, output, produced);
    if (code != 0)
    {
        LogDecompressFailure(header.mLzma, code);
        return false;
    }
    TakeOutput(buffer, output.Buffer(), produced);
    return true;
}

bool DecompressStream(StreamReadFunction readFunction, void* readData, StreamWriteFunction writeFunction,
                      void* writeData)
{
    if (!NIMBO_ASSERT_TEXT(readFunction != _null, u"readfunc != _null") ||
        !NIMBO_ASSERT_TEXT(readData != _null, u"readdata != _null") ||
        !NIMBO_ASSERT_TEXT(writeFunction != _null, u"writefunc != _null") ||
        !NIMBO_ASSERT_TEXT(writeData != _null, u"writedata != _null"))
        return false;

    _byte bytes[kCompressedHeaderSize];
    if (!ReadFully(readFunction, readData, bytes, kCompressedHeaderSize))
        return false;
    CompressedHeader header;
    if (!ReadCompressedHeader(bytes, kCompressedHeaderSize, header))
    {
        const bool lzma = bytes[15] == 0;
        LogDecompressFailure(lzma, lzma ? SZ_ERROR_DATA : Z_DATA_ERROR);
        return false;
    }
    if (header.mSize == 0)
        return true;

    HeapBlock buffers(2 * kBlockSize);
    if (buffers.mData == _null)
    {
        LogDecompressFailure(header.mLzma, header.mLzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }
    int first = kBlockSize;
    if (!readFunction(readData, buffers.mData, &first) || first < 0 || first > kBlockSize)
    {
        LogDecompressFailure(header.mLzma, header.mLzma ? SZ_ERROR_READ : Z_ERRNO);
        return false;
    }
    if (first == 0)
    {
        // A stored size with nothing after the header: cut off, as in
        // Decompress.
        LogDecompressFailure(header.mLzma, TruncatedInputCode(header.mLzma));
        return false;
    }
    if (header.mLzma)
        return LzmaStream(header, readFunction, readData, writeFunction, writeData, buffers.mData, first);
    return ZlibStream(header.mSize, readFunction, readData, writeFunction, writeData, buffers.mData, first,
                      buffers.mData + kBlockSize);
}

bool CompressStream(StreamReadFunction readFunction, void* readData, StreamWriteFunction writeFunction, void* writeData,
                    _dword size, bool useLzma)
{
    if (!NIMBO_ASSERT(readFunction != _null) || !NIMBO_ASSERT(writeFunction != _null))
        return false;
    return useLzma ? LzmaCompressStream(readFunction, readData, writeFunction, writeData, size)
                   : ZlibCompressStream(readFunction, readData, writeFunction, writeData, size);
}

bool MemoryReader::Read(void* data, void* buffer, int* count)
{
    MemoryReader* reader = static_cast<MemoryReader*>(data);
    std::size_t left = reader->mSize - reader->mPosition;
    std::size_t want = *count > 0 ? static_cast<std::size_t>(*count) : 0;
    if (want > left)
        want = left;
    if (want > 0)
        std::memcpy(buffer, reader->mData + reader->mPosition, want);
    reader->mPosition += want;
    *count = static_cast<int>(want);
    return true;
}

bool MemoryWriter::Write(void* data, const void* buffer, int* count)
{
    MemoryWriter* writer = static_cast<MemoryWriter*>(data);
    if (*count < 0 || writer->mBytes == _null)
        return false;
    if (writer->mBytes->size() + static_cast<std::size_t>(*count) > static_cast<std::size_t>(writer->mLimit))
        return false;
    const _byte* bytes = static_cast<const _byte*>(buffer);
    writer->mBytes->insert(writer->mBytes->end(), bytes, bytes + *count);
    return true;
}

} // namespace Nimbo

/*
 * Normalizes an archive's mount name and builds its export image: item names are collected by
 * Enumerate first, each item is then opened and read decompressed into a length-prefixed record,
 * and the finished image is compressed into the caller's buffer.
 */
#include "Storage/DataArchive.h"

#include <vector>

#include "Common/Compression.h"
#include "Storage/DataStream.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

DataArchive::DataArchive(StorageCore* core, const _char* mountName) : mCore(core), mName(mountName ? mountName : u"")
{
    // After trimming spaces and slashes, forward slashes become backslashes and a lone . becomes
    // the empty name.
    mName.Trim(u" \\/");
    mName.ReplaceChar(u'/', u'\\');
    if (mName == u".")
        mName = u"";
}

namespace
{
bool CollectName(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

} // namespace

void DataArchive::ExportAll(ByteBuffer& buffer)
{
    buffer.Reset();
    std::vector<WideString> names;
    Enumerate(CollectName, &names, _null);
    std::vector<_byte> image;
    for (const WideString& name : names)
    {
        IDataStream* stream = OpenStream(name.Text());
        if (stream == _null)
            continue;
        ByteBuffer data;
        const bool loaded = stream->ReadAll(data, true);
        ReleaseStream(stream);
        // Items without a stream, that fail to read or that are empty leave no record.
        if (!loaded || data.Size() == 0)
            continue;
        const _dword length = static_cast<_dword>(name.Length());
        const std::size_t start = image.size();
        // Record size 4 + (L + 1) * 2 + 4 + D: a 5-unit name with 10 data bytes takes 30 bytes.
        image.resize(start + 4 + (length + 1) * 2 + 4 + data.Size());
        _byte* out = image.data() + start;
        auto put = [&out](_dword value) {
            for (int i = 0; i < 4; ++i)
                *out++ = static_cast<_byte>(value >> (8 * i));
        };
        put(length);
        for (_dword i = 0; i <= length; ++i)
        {
            const _char unit = i < length ? name.Text()[i] : 0;
            *out++ = static_cast<_byte>(unit);
            *out++ = static_cast<_byte>(unit >> 8);
        }
        put(static_cast<_dword>(data.Size()));
        std::copy(data.Data(), data.Data() + data.Size(), out);
    }
    // With no records the buffer stays reset and uncompressed.
    if (image.empty())
        return;
    buffer.Assign(image.data(), static_cast<int>(image.size()), true);
    Compress(buffer, true);
}

} // namespace Nimbo

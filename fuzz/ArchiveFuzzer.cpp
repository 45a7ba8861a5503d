// Arbitrary bytes as a hash-archive pack: opened writable and read-only,
// enumerated, every item opened and read, an item removed and one written,
// then reopened, and merged into a fresh pack. Nothing may read or write outside the file, crash, or
// allocate from a forged count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "FuzzSupport.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/PreloadPack.h"
#include "Storage/ResourceName.h"
#include "Storage/StorageCore.h"

using namespace Nimbo;

namespace
{

bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

// The item's bytes as stored (no decompression); false when unreadable.
bool ReadStored(HashArchive& archive, const WideString& name, std::vector<_byte>& bytes)
{
    IDataStream* stream = archive.OpenStream(name.Text());
    if (stream == nullptr)
        return false;
    ByteBuffer buffer;
    const bool read = stream->ReadAll(buffer, false);
    ReleaseStream(stream);
    bytes.assign(buffer.Data(), buffer.Data() + buffer.Size());
    return read;
}

void Exercise(StorageCore& core, const WideString& path, bool writable)
{
    HashArchive archive(&core, u"");
    if (!archive.Open(path.Text(), writable, 0, 0))
        return;
    std::vector<WideString> names;
    archive.Enumerate(CollectNames, &names, nullptr);
    for (const WideString& name : names)
    {
        IDataStream* stream = archive.OpenStream(name.Text());
        if (stream == nullptr)
            continue;
        ByteBuffer bytes;
        stream->ReadAll(bytes, true);
        stream->IsCompressed();
        ReleaseStream(stream);
    }
    archive.Inspect();
    if (writable)
    {
        // Whatever the table says, writing and removing items must leave the
        // other items' bytes alone. 1-byte items under key names fit any
        // free chunk the table names, and a few of them cover its bytes.
        std::vector<std::vector<_byte>> before(names.size());
        std::vector<bool> readable(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            readable[i] = ReadStored(archive, names[i], before[i]);
        const std::size_t removed = names.size() / 2;
        if (!names.empty())
            archive.Remove(names[removed].Text());
        const char data[] = "fuzz item";
        const _char* const tiny[] = {u"<0000000089abcdef0123456789abcde0", u"<0000000089abcdef0123456789abcde1",
                                     u"<0000000089abcdef0123456789abcde2", u"<0000000089abcdef0123456789abcde3"};
        for (const _char* name : tiny)
            archive.Write(name, data, 1, Digest128());
        Digest128 key;
        WideString canonical;
        MakeResourceKey(u"fuzz\\item", key, canonical);
        const WideString written = KeyName(key);
        archive.Write(u"fuzz\\item", data, sizeof(data), Digest128());
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            std::vector<_byte> after;
            const bool rewritten =
                names[i] == written || std::find(std::begin(tiny), std::end(tiny), names[i]) != std::end(tiny);
            if (i != removed && readable[i] && !rewritten &&
                (!ReadStored(archive, names[i], after) || after != before[i]))
                __builtin_trap();
        }
        if (!names.empty())
            archive.Write(names[0].Text(), data, 4, Digest128());
    }
    archive.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceEngineLogs();
    std::string name = "archive-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".fod";
    const WideString path(std::u16string(name.begin(), name.end()).c_str());
    if (!WriteWholeFile(path.Text(), data, static_cast<int>(size)))
        return 0;
    StorageCore core;
    Exercise(core, path, false);
    Exercise(core, path, true);
    Exercise(core, path, false);
    // The merge reads items by their records, many at a time.
    const std::string targetName = "archive-fuzz-" + std::to_string(static_cast<long>(getpid())) + "-target.fod";
    const WideString target(std::u16string(targetName.begin(), targetName.end()).c_str());
    {
        HashArchive fresh(&core, u"");
        if (fresh.Create(target.Text(), 64))
        {
            fresh.Close();
            MergeHashPacks(core, path.Text(), target.Text(), nullptr);
        }
    }
    DeleteFile(target.Text());
    DeleteFile(path.Text());
    return 0;
}
